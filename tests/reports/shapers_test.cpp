// Report shapers as pure functions of rows.
#include "reports/shapers.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using reports::Rows;

// Feeds hand-made rows to the report shapers and compares the JSON frames they return, with no
// server or database involved. A column that is NULL in SQL is represented by a key left out of
// the row, which is why this helper skips null arguments. Some shapers return a result that may
// hold an error and is tested before use; others return the JSON directly. getAccuracyV4 and
// getAccuracyV9 also write into the rows passed to them, and processAnalysis edits a list made by
// getAccuracyV3, so the order of calls and fresh rows matter.
json row(json name, json date, json value) {
  json r = json::object();
  if (!name.is_null()) r["名称"] = name;
  if (!date.is_null()) r["日期"] = date;
  if (!value.is_null()) r["准确率"] = value;
  return r;
}

TEST(Shapers, SeriesAreAlignedOnTheDateAxis) {
  // In each frame data1 names the series, data2 is the sorted axis and data3 has one value per
  // axis position for every series. In the first case B alone brings 2021-01-02, so A gets an
  // empty text there: 90, "", 95.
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
  // A missing value can be shown as a gap, but a row without a date has no place on the axis, so
  // the result is an error.
  EXPECT_FALSE(reports::getAccuracy({row("A", nullptr, 1)}));
}

TEST(Shapers, ColumnsAndProcess) {
  const Rows rows{{{"日期", "2021-01-01"}, {"牧场", "一牧"}, {"field1", 1}, {"field2", "2"}, {"field4", 4.5}},
                  {{"日期", "2021-01-02"}, {"field1", 5}}};
  // data2 to data5 carry field1 to field4, one entry per row. A field that a row lacks becomes
  // null instead of being dropped, which keeps position n of every list on the same row.
  const json expectedV2 = {{"data1", {"2021-01-01", "2021-01-02"}},
                           {"data2", {1, 5}},
                           {"data3", {"2", nullptr}},
                           {"data4", {nullptr, nullptr}},
                           {"data5", {4.5, nullptr}}};
  EXPECT_EQ(reports::getAccuracyV2(rows), expectedV2);
  // Differs from the shape above in its first list, which takes 牧场 where the other takes 日期.
  EXPECT_EQ(reports::getAccuracyV6(rows)["data1"], json({"一牧", nullptr}));

  const Rows process{{{"id", "7"},
                      {"mtime", "08:00"},
                      {"lweight", "100"},
                      {"weight", "98"},
                      {"startstime", "07:50"},
                      {"lastactualweight", "0"},
                      {"intime", "08:01"},
                      {"actualweight", "98"}},
                     {{"id", "7"}, {"mtime", "08:05"}, {"lweight", "200"}, {"weight", "205"}},
                     {{"id", "8"}, {"mtime", "08:10"}, {"lweight", "50"}, {"weight", "49"}}};
  json list = reports::getAccuracyV3(process);
  EXPECT_EQ(list["data1"], json({"08:00", "08:05", "08:10"}));
  // One pair per id, not per row: three rows with ids 7, 7 and 8 give two pairs. Those of id 7
  // come from its first row, the only one with these fields; id 8 has none and gets nulls.
  EXPECT_EQ(list["data4"], json({{"07:50", "0"}, {nullptr, nullptr}}));
  EXPECT_EQ(list["data5"], json({{"08:01", "98"}, {nullptr, nullptr}}));

  // Overwrites data1, data2, data3 and data5 in place. The recorded weights give the axis and the
  // data3 pairs, the rows give the planned pairs in data2 and the four-part entries in data5.
  reports::processAnalysis(list, R"([{"mt": "08:00", "w": "10"}, {"mt": "08:01", "w": "60"}])",
                           {{{"timedate", "08:00"},
                             {"lweight", "100"},
                             {"intime", "08:01"},
                             {"actualweight", "98"},
                             {"allname", "全部"},
                             {"fname", "玉米青贮"}}});
  EXPECT_EQ(list["data1"], json({"08:00", "08:01"}));
  // json::array is spelled out because nlohmann::json reads a braced list of pairs that start with
  // a text as an object, here {"08:00": "100"}.
  EXPECT_EQ(list["data2"], json::array({json::array({"08:00", "100"})}));
  EXPECT_EQ(list["data3"], json::array({json::array({"08:00", "10"}), json::array({"08:01", "60"})}));
  EXPECT_EQ(list["data4"].size(), 2u);  // kept
  EXPECT_EQ(list["data5"], json({{"08:01", "98", "全部", "玉米青贮"}}));
  reports::processAnalysis(list, "not json", {});
  // Text that does not parse leaves an empty axis and raises nothing.
  EXPECT_EQ(list["data1"], json::array());
}

TEST(Shapers, NutritionLines) {
  const Rows rows{{{"tname", "高产"},
                   {"ftid", "7"},
                   {"dry", "10.5"},
                   {"Hrate", "0.3333"},
                   {"Srate", 2},
                   {"trans35f", "1.4"},
                   {"jcrate", "bad"},
                   {"uprice", "38.2"}}};
  // Each line multiplies one value of the row by its two rates: ft × Hrate gives tmr and ft ×
  // Srate gives cyl, here 10.5 × 2 = 21. Numbers may arrive as texts or as JSON numbers, so the
  // row mixes both.
  const json summary = reports::getAccuracyV7(rows)["data"];
  ASSERT_EQ(summary.size(), 5u);
  // 10.5 × 0.3333 = 3.49965, shown as 3.5; the value per unit itself is not rounded.
  EXPECT_EQ(
      summary[0],
      (json{{"ft", 10.5}, {"index", "干物质（kg）"}, {"tmr", 3.5}, {"cyl", 21.0}, {"tname", "高产"}, {"ftid", "7"}}));
  EXPECT_EQ(summary[2]["ft"], 0.0);  // a text that is no number counts 0
  EXPECT_EQ(summary[4]["index"], "公斤奶成本");
  EXPECT_EQ(summary[4]["ft"], 0.0);  // absent

  const json detail = reports::getAccuracyV8(rows)["data"];
  ASSERT_EQ(detail.size(), 21u);
  EXPECT_FALSE(detail[0].contains("tname"));
  // The leading space belongs to the label and is compared as it stands, as in the two labels that
  // follow.
  EXPECT_EQ(detail[5]["index"], " 产奶净能（MJ）");
  EXPECT_EQ(detail[16]["index"], " ADF（%DM）");
  EXPECT_EQ(detail[18]["index"], " 磷（%DM）");
  EXPECT_EQ(detail[20]["index"], "(4.0)FCR(kg/DM)");
  // Together with 3.49965 becoming 3.5 above, this fixes the rounding at three decimals.
  EXPECT_EQ(detail[2]["tmr"], 12.732);  // 38.2 × 0.3333 = 12.73206
}

// Type, difference and error rate are the same in every row, so a test can only tell rows apart by
// group, feed and the two weights.
json feedRow(const char* group, const char* feed, json planned, json actual) {
  return {
      {"fname", group}, {"feedname", feed}, {"typestr", "配方"}, {"lweight", planned}, {"actualweightminus", actual},
      {"diff", "d"},    {"diffrate", "r"}};
}

// Two groups; the first lacks feed 豆粕 (index 1) that the second has.
Rows materialRows() {
  // Built anew on each call because the material report inserts rows into the vector it is given.
  return {feedRow("高产", "玉米", "100.00", "98.00"), feedRow("高产", "青贮", "200.00", "205.00"),
          feedRow("干奶", "玉米", "50.00", "51.00"), feedRow("干奶", "豆粕", "10.00", "9.00"),
          feedRow("干奶", "青贮", "80.00", "80.00")};
}

TEST(Shapers, MaterialReport) {
  Rows rows = materialRows();
  // The group 高产 has two total rows on purpose: the later one wins, so B is expected as 300.00 and
  // not 1.
  const Rows sums{{{"fname", "高产"}, {"lweight", "1"}, {"actualweightminus", "2"}},
                  {{"fname", "高产"}, {"lweight", "300.00"}, {"actualweightminus", "303.00"}},
                  {{"fname", "干奶"}, {"lweight", "140.00"}, {"actualweightminus", "140.00"}}};
  const json list = reports::getAccuracyV4(rows, sums, "", {"青贮", "玉米"});
  // The completed row stands in front; feed indexes: 玉米 0, 青贮 1, 豆粕 2.
  ASSERT_EQ(rows.size(), 6u);
  // The completed row has names and a type but no weights, which is why 高产 shows null for this
  // feed below.
  EXPECT_EQ(rows[0], (json{{"fname", "高产"}, {"feedname", "豆粕"}, {"饲料名称", "豆粕"}, {"typestr", "配方"}}));
  // A feed's columns start at 4 × index: 青贮 (1) fills a4 and a5, 豆粕 (2) fills a8 and a9. The two
  // slots after them stay unused while the report is not checked. B and C are the group's planned
  // and actual totals.
  EXPECT_EQ(list["data1"], (json{{{"A", "高产"},
                                  {"a8", nullptr},
                                  {"a9", nullptr},
                                  {"a0", "100.00"},
                                  {"a1", "98.00"},
                                  {"a4", "200.00"},
                                  {"a5", "205.00"},
                                  {"B", "300.00"},
                                  {"C", "303.00"}},
                                 {{"A", "干奶"},
                                  {"a0", "50.00"},
                                  {"a1", "51.00"},
                                  {"a8", "10.00"},
                                  {"a9", "9.00"},
                                  {"a4", "80.00"},
                                  {"a5", "80.00"},
                                  {"B", "140.00"},
                                  {"C", "140.00"}}}));
  // 豆粕 is not in the header order list, so it is not shown; the totals come last.
  EXPECT_EQ(
      list["data2"],
      (json{
          {{"label", "饲料名称"}, {"children", {{{"label", "配方"}, {"prop", "A"}}}}},
          {{"label", "青贮"}, {"children", {{{"label", "理论"}, {"prop", "a4"}}, {{"label", "实际"}, {"prop", "a5"}}}}},
          {{"label", "玉米"}, {"children", {{{"label", "理论"}, {"prop", "a0"}}, {{"label", "实际"}, {"prop", "a1"}}}}},
          {{"label", "合计"},
           {"children", {{{"label", "理论"}, {"prop", "B"}}, {{"label", "实际"}, {"prop", "C"}}}}}}));

  // Checked: four columns per feed, still 4 × index apart.
  Rows checkedRows = materialRows();
  // "1" switches on the difference and error rate at offsets 2 and 3. For 豆粕, index 2, that is a10
  // and a11, read from 干奶 because that group has a real row for the feed.
  const json checked = reports::getAccuracyV4(checkedRows, {}, "1", {"青贮"});
  EXPECT_EQ(checked["data1"][1]["a10"], "d");
  EXPECT_EQ(checked["data1"][1]["a11"], "r");
  EXPECT_EQ(checked["data2"][1]["children"].size(), 4u);
  // Header 0 is the group label, so header 1 is 青贮 with index 1; its fourth column is 4 × 1 + 3 =
  // a7.
  EXPECT_EQ(checked["data2"][1]["children"][3], (json{{"label", "误差率"}, {"prop", "a7"}}));

  Rows none;
  const json empty = reports::getAccuracyV4(none, {}, "", {});
  // Without rows the table still gets one empty object, not an empty list.
  EXPECT_EQ(empty["data1"], json::array({json::object()}));
  EXPECT_EQ(empty["data2"].size(), 1u);  // the totals alone
}

TEST(Shapers, PriceReport) {
  Rows rows = materialRows();
  // Only planned and actual weights are shown here, so feeds lie two columns apart and not four.
  const json list = reports::getAccuracyV5(rows);
  EXPECT_EQ(list["data1"][1]["a4"], "10.00");  // 豆粕: 2 × 2
  EXPECT_EQ(list["data2"][0]["children"][0]["label"], "配方/饲料参数");
  // One header per row of the first group, in row order (the completed row first).
  EXPECT_EQ(list["data2"][1]["label"], "豆粕");
  // The third feed header is 青贮. Its position follows the rows but its number follows the feed
  // index 1, so the actual weight is in 2 × 1 + 1 = a3.
  EXPECT_EQ(list["data2"][3]["children"][1], (json{{"label", "实际"}, {"prop", "a3"}}));
  // One label column and three feeds; unlike the material report there is no totals header.
  EXPECT_EQ(list["data2"].size(), 4u);

  Rows untyped{{{"fname", "A"}, {"feedname", "x"}, {"lweight", 1}}};
  // Without a typestr the part before the slash is simply empty.
  EXPECT_EQ(reports::getAccuracyV5(untyped)["data2"][0]["children"][0]["label"], "/饲料参数");
}

TEST(Shapers, DownloadPlanReport) {
  auto line = [](const char* load, const char* feed, const char* weight) {
    return json{{"projname", load}, {"tmrtname", "1号车"}, {"fname", feed}, {"lweight", weight}};
  };
  // Feed b stands before a so that the sorted column order expected below cannot come from the row
  // order.
  Rows rows{line("L1", "b", "20.00"), line("L1", "a", "10.00"), line("L2", "b", "30.00")};
  auto plan = reports::getAccuracyV9(rows, "downloadPlan", 0, {"ignored"});
  ASSERT_TRUE(plan) << plan.error();
  // Two fixed columns, then the feeds by name. The plain plan leaves out the order list
  // ("ignored") and ends with an empty object where the side feed plan has its total.
  EXPECT_EQ((*plan)["data1"], (json{{{"label", "车次"}, {"prop", "projname"}},
                                    {{"label", "TMR"}, {"prop", "tmrtname"}},
                                    {{"label", "a"}, {"prop", "a"}},
                                    {{"label", "b"}, {"prop", "b"}},
                                    json::object()}));
  // The three rows fold into one per load, L1 and L2, with a column for each feed.
  ASSERT_EQ((*plan)["data2"].size(), 2u);
  EXPECT_EQ((*plan)["data2"][0]["a"], "10.00");
  // L2 has no feed a; the gap is filled with the text "0", not null.
  EXPECT_EQ((*plan)["data2"][1]["a"], "0");
  EXPECT_EQ((*plan)["data2"][1]["b"], "30.00");
  EXPECT_EQ(rows[2]["b"], "30.00");  // the rows themselves carry the columns

  // Side feeds: the last k sorted names, then the column order list.
  Rows side{{{"projname", "L1"}, {"fname", "c"}, {"lweight", "1"}, {"sumlweight", "3"}},
            {{"projname", "L1"}, {"fname", "a"}, {"lweight", "2"}}};
  auto sfjd = reports::getAccuracyV9(side, "downloadPlanSFJD", 1, {"玉米", "青贮"});
  ASSERT_TRUE(sfjd);
  const json& head = (*sfjd)["data1"];
  // Of the sorted names a and c a count of 1 keeps only c: 2 fixed + 1 + 2 from the order list +
  // the total = 6.
  ASSERT_EQ(head.size(), 6u);
  EXPECT_EQ(head[2]["label"], "c");
  EXPECT_EQ(head[3]["label"], "玉米");
  EXPECT_EQ(head[5], (json{{"label", "合计"}, {"prop", "sumlweight"}}));
  Rows none;
  // The fixed columns, the order list and the total do not depend on rows: 2 + 1 + 1 = 4.
  EXPECT_EQ(reports::getAccuracyV9(none, "downloadPlanSFJD", 0, {"玉米"}).value()["data1"].size(), 4u);

  // A count beyond the plan's feeds, or a feed name that is not a text, is refused.
  Rows again = side;
  // The plan has two feeds, a and c, so three cannot be taken from the end of the list.
  EXPECT_FALSE(reports::getAccuracyV9(again, "downloadPlanSFJD", 3, {}));
  Rows numbered{{{"projname", "L1"}, {"fname", 7}, {"lweight", "1"}}};
  EXPECT_FALSE(reports::getAccuracyV9(numbered, "downloadPlan", 0, {}));
  // A NULL feed name (left out of its row) reads as empty text; the other rows stay.
  Rows nameless{line("L1", "a", "10.00"), {{"projname", "L1"}, {"tmrtname", "1号车"}, {"lweight", "5.00"}}};
  auto withNameless = reports::getAccuracyV9(nameless, "downloadPlan", 0, {});
  ASSERT_TRUE(withNameless) << withNameless.error();
  // The empty name sorts before "a" and so takes the first feed column.
  EXPECT_EQ((*withNameless)["data1"][2], (json{{"label", ""}, {"prop", ""}}));
  EXPECT_EQ((*withNameless)["data2"][0]["a"], "10.00");
  // Both rows belong to L1 and share one line, with the unnamed weight stored under the empty key.
  EXPECT_EQ((*withNameless)["data2"][0][""], "5.00");
}

}  // namespace
