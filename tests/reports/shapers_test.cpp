// Report shapers as pure functions of rows.
#include "reports/shapers.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using reports::Rows;

json row(json name, json date, json value) {
  json r = json::object();
  if (!name.is_null()) r["名称"] = name;
  if (!date.is_null()) r["日期"] = date;
  if (!value.is_null()) r["准确率"] = value;
  return r;
}

TEST(Shapers, SeriesAreAlignedOnTheDateAxis) {
  const struct {
    const char* name;
    Rows rows;
    json list;
  } cases[] = {
      {"daily labels",
       {row("A", "2021-01-01", 90), row("A", "2021-01-03", 95), row("B", "2021-01-02", 80)},
       {{"data1", {"A", "B"}},
        {"data2", {"2021-01-01", "2021-01-02", "2021-01-03"}},
        {"data3", {{{"data", {90, "", 95}}}, {{"data", {"", 80, ""}}}}}}},
      {"monthly labels, a month missing",
       {row("A", "2021-01", 1.5), row("A", "2021-03", 2.5), row("B", "2021-02", 3)},
       {{"data1", {"A", "B"}},
        {"data2", {"2021-01", "2021-02", "2021-03"}},
        {"data3", {{{"data", {1.5, "", 2.5}}}, {{"data", {"", 3, ""}}}}}}},
      // Week numbers are numbers: sorted by value (10 after 9), aligned and filled like texts.
      {"week numbers",
       {row("A", 9, 91), row("A", 10, 92), row("B", 10, 80)},
       {{"data1", {"A", "B"}}, {"data2", {9, 10}}, {"data3", {{{"data", {91, 92}}}, {{"data", {"", 80}}}}}}},
      {"a NULL value reads as empty text; a NULL name is one series",
       {row(nullptr, "2021-01-01", nullptr), row(nullptr, "2021-01-02", 5)},
       {{"data1", {nullptr}}, {"data2", {"2021-01-01", "2021-01-02"}}, {"data3", {{{"data", {"", 5}}}}}}},
      {"no rows", {}, {{"data1", json::array()}, {"data2", json::array()}, {"data3", {json::object()}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = reports::getAccuracy(c.rows);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, c.list);
  }
  EXPECT_FALSE(reports::getAccuracy({row("A", nullptr, 1)}));
}

TEST(Shapers, ColumnsAndProcess) {
  const Rows rows{{{"日期", "2021-01-01"}, {"牧场", "一牧"}, {"field1", 1}, {"field2", "2"}, {"field4", 4.5}},
                  {{"日期", "2021-01-02"}, {"field1", 5}}};
  const json expectedV2 = {{"data1", {"2021-01-01", "2021-01-02"}}, {"data2", {1, 5}}, {"data3", {"2", nullptr}},
                           {"data4", {nullptr, nullptr}}, {"data5", {4.5, nullptr}}};
  EXPECT_EQ(reports::getAccuracyV2(rows), expectedV2);
  EXPECT_EQ(reports::getAccuracyV6(rows)["data1"], json({"一牧", nullptr}));

  const Rows process{{{"id", "7"}, {"mtime", "08:00"}, {"lweight", "100"}, {"weight", "98"}, {"startstime", "07:50"},
                      {"lastactualweight", "0"}, {"intime", "08:01"}, {"actualweight", "98"}},
                     {{"id", "7"}, {"mtime", "08:05"}, {"lweight", "200"}, {"weight", "205"}},
                     {{"id", "8"}, {"mtime", "08:10"}, {"lweight", "50"}, {"weight", "49"}}};
  json list = reports::getAccuracyV3(process);
  EXPECT_EQ(list["data1"], json({"08:00", "08:05", "08:10"}));
  EXPECT_EQ(list["data4"], json({{"07:50", "0"}, {nullptr, nullptr}}));
  EXPECT_EQ(list["data5"], json({{"08:01", "98"}, {nullptr, nullptr}}));

  reports::processAnalysis(list, R"([{"mt": "08:00", "w": "10"}, {"mt": "08:01", "w": "60"}])",
                           {{{"timedate", "08:00"}, {"lweight", "100"}, {"intime", "08:01"}, {"actualweight", "98"},
                             {"allname", "全部"}, {"fname", "玉米青贮"}}});
  EXPECT_EQ(list["data1"], json({"08:00", "08:01"}));
  EXPECT_EQ(list["data2"], json::array({json::array({"08:00", "100"})}));
  EXPECT_EQ(list["data3"], json::array({json::array({"08:00", "10"}), json::array({"08:01", "60"})}));
  EXPECT_EQ(list["data4"].size(), 2u);  // kept
  EXPECT_EQ(list["data5"], json({{"08:01", "98", "全部", "玉米青贮"}}));
  reports::processAnalysis(list, "not json", {});
  EXPECT_EQ(list["data1"], json::array());
}

TEST(Shapers, NutritionLines) {
  const Rows rows{{{"tname", "高产"}, {"ftid", "7"}, {"dry", "10.5"}, {"Hrate", "0.3333"}, {"Srate", 2},
                   {"trans35f", "1.4"}, {"jcrate", "bad"}, {"uprice", "38.2"}}};
  const json summary = reports::getAccuracyV7(rows)["data"];
  ASSERT_EQ(summary.size(), 5u);
  // 10.5 × 0.3333 = 3.49965, shown as 3.5; the value per unit itself is not rounded.
  EXPECT_EQ(summary[0], (json{{"ft", 10.5}, {"index", "干物质（kg）"}, {"tmr", 3.5}, {"cyl", 21.0},
                              {"tname", "高产"}, {"ftid", "7"}}));
  EXPECT_EQ(summary[2]["ft"], 0.0);  // a text that is no number counts 0
  EXPECT_EQ(summary[4]["index"], "公斤奶成本");
  EXPECT_EQ(summary[4]["ft"], 0.0);  // absent

  const json detail = reports::getAccuracyV8(rows)["data"];
  ASSERT_EQ(detail.size(), 21u);
  EXPECT_FALSE(detail[0].contains("tname"));
  EXPECT_EQ(detail[5]["index"], " 产奶净能（MJ）");
  EXPECT_EQ(detail[16]["index"], " ADF（%DM）");
  EXPECT_EQ(detail[18]["index"], " 磷（%DM）");
  EXPECT_EQ(detail[20]["index"], "(4.0)FCR(kg/DM)");
  EXPECT_EQ(detail[2]["tmr"], 12.732);  // 38.2 × 0.3333 = 12.73206
}

}  // namespace
