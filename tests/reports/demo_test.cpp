// The demo farm's year of feeding: every chart, report and judgement the
// front end asks for shows real numbers over the last months.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/days.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// The day the demo data was loaded: its rows are dated from that day back,
// whatever the clock says by the time a test asks (a run may cross midnight).
std::chrono::sys_days demoDay{};

std::string daysAgo(int days) { return core::dayText(demoDay - std::chrono::days(days)); }

// Numbers anywhere in an answer that are not zero, as numbers or as numeric text.
int nonZeroFigures(const json& value) {
  // Arrays and objects are both walked recursively. Iterating over an object yields its values, so
  // keys are not counted.
  if (value.is_structured()) {
    int n = 0;
    for (const json& item : value) n += nonZeroFigures(item);
    return n;
  }
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    char* end = nullptr;
    const std::string text = value.get<std::string>();
    // The text counts only when strtod consumes all of it: "12.50" counts, "0.00" does not, and a
    // date such as "2021-01-03" stops at the first dash and is left out. Numeric ids given as text
    // do count.
    const double d = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0 && d != 0;
  }
  // Null and booleans end here and add nothing.
  return 0;
}

class Demo : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    start("reports_demo", testing_support::sourceText("db/demo.sql"));
    // The demo dates the day's pen demand with the day it was loaded.
    const auto loaded =
        testing_support::textRows(app->context().pool, "SELECT DATE_FORMAT(MAX(`date`), '%Y-%m-%d') FROM feedpdate");
    demoDay = core::parseDay(loaded.at(0).at(0)).value();
  }
  static json post(const std::string& path, const json& body) {
    return app->post("/authdata/" + path, body, AppServer::token("admin"));
  }
};

// The feed stock as of the day the demo was loaded: every feed has stock and
// use, and one of them (豆粕, which missed its last deliveries) runs low.
TEST_F(Demo, OneFeedRunsLow) {
  const json answer = post("stock/projection", {{"parammaps", {{"pastureid", "1"}, {"date", daysAgo(0)}}}});
  ASSERT_EQ(answer["msg"], "ok") << answer;
  const json& data = answer["data"];
  EXPECT_EQ(data["feeds"].size(), 8u) << data;
  for (const json& feed : data["feeds"]) {
    EXPECT_GT(feed["stock"].get<double>(), 0) << feed;
    EXPECT_GT(feed["actualDaily"].get<double>(), 0) << feed;
  }
  ASSERT_EQ(data["warnings"].size(), 1u) << data;
  EXPECT_EQ(data["warnings"][0]["feed"], "豆粕");
}

// 62 days always hold the end of one month and the start of the next, whatever
// today is, so month charts have two points as week and day charts do.
TEST_F(Demo, ChartsShowTheLastTwoMonths) {
  for (const char* chart :
       {"feedEffMR", "feedEffSL", "feedEffHL", "feedEffZH", "feedEffCBFT", "accuracyAllFT", "accuracyAllJH",
        "accuracyAllNQ", "accuracyAllCC", "accuracyAllHL", "accuracyAllLS", "accuracyAllQX"}) {
    for (const char* status : {"0", "1", "2"}) {
      const json answer =
          post(std::string("chart/") + chart,
               {{"name", chart},
                {"parammaps",
                 {{"status", status}, {"startTime", daysAgo(62)}, {"stopTime", daysAgo(1)}, {"pastureid", "1"}}}});
      ASSERT_EQ(answer["msg"], "ok") << chart << ": " << answer;
      EXPECT_GE(nonZeroFigures(answer["data"]["list"]), 2) << chart << " status " << status << ": " << answer;
    }
  }
}

TEST_F(Demo, ReportsShowTheLastMonth) {
  const json range = {{"pastureid", "1"}, {"startTime", daysAgo(30)}, {"stopTime", daysAgo(1)}};
  const json day = {{"pastureid", "1"}, {"date", daysAgo(1)}, {"ftid", "1"}, {"times", "1"}};
  const struct {
    const char* name;
    json parammaps;
  } reports[] = {{"getAccuracyFT", range},  {"getAccuraa", range},           {"getFeedEffSL", range},
                 {"getFeedEffHL", range},   {"getMaterialReport", range},    {"getPriceAnalysis", range},
                 {"judgenurFTReport", day}, {"judgenurFTReportDetail", day}, {"downloadPlan", day},
                 {"downloadPlanSFJD", day}};
  for (const auto& report : reports) {
    const json answer =
        post("GetReportform", {{"name", report.name}, {"checked", "1"}, {"parammaps", report.parammaps}});
    ASSERT_EQ(answer["msg"], "ok") << report.name << ": " << answer;
    EXPECT_GT(nonZeroFigures(answer["data"]["list"]), 4) << report.name << ": " << answer;
  }
}

// The demo's report statement and the dashboard chart show the same accuracy
// for every formula and day: both count feeding loads only.
TEST_F(Demo, AccuracyReportAgreesWithTheChart) {
  // A load that is no feeding (type 3) a few days ago, loaded far off its plan.
  const std::string day = daysAgo(5);
  app->database().sql(
      "INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, sort, times, templetname, tempid, "
      "tversion, lpplantype, intime, tmrtname, isuse, iscompleted, havebutton) SELECT 999000001, 1, 1, '" +
      day + "', 'not fed', 500, 9, 1, tname, id, 1, 3, '" + day +
      " 10:00:00', '1号车', 1, 1, 1 FROM feedtemplet WHERE id = 1;"
      "INSERT INTO downloadplandtl1_exec (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, "
      "feedallowratio, buttontype, intime, `date`) VALUES (1, 999000001, 1, 'x', 1, 0, 500, 100, 5, 1, '" +
      day + " 10:00:00', '" + day + "')");
  const json range = {{"pastureid", "1"}, {"startTime", daysAgo(62)}, {"stopTime", daysAgo(1)}};
  json chartRange = range;
  chartRange["status"] = "0";
  const json report = post("GetReportform", {{"name", "getAccuracyFT"}, {"parammaps", range}});
  const json chart = post("chart/accuracyAllFT", {{"name", "accuracyAllFT"}, {"parammaps", chartRange}});
  ASSERT_EQ(report["msg"], "ok") << report;
  ASSERT_EQ(chart["msg"], "ok") << chart;
  auto cells = [](const json& rows) {
    std::map<std::pair<std::string, std::string>, std::string> out;
    for (const json& row : rows)
      out[{row.at("名称").get<std::string>(), row.at("日期").get<std::string>()}] = row.at("准确率");
    return out;
  };
  const auto fromReport = cells(report["data"]["data"]);
  EXPECT_GT(fromReport.size(), 60u);
  EXPECT_EQ(fromReport, cells(chart["data"]["data"]));
  app->database().sql(
      "DELETE FROM downloadplandtl1_exec WHERE pid = 999000001; DELETE FROM downloadedplan WHERE id = 999000001");
}

TEST_F(Demo, RationJudgement) {
  const json group = post("GETNurJudge", {{"parammaps",
                                           {{"name", "getFTNur"},
                                            {"name1", "getFTWeight"},
                                            {"pastureid", "1"},
                                            {"ftid", "1"},
                                            {"startTime", daysAgo(7)},
                                            {"stopTime", daysAgo(1)},
                                            {"bigcowclass", "泌乳牛"},
                                            {"product", 36},
                                            {"fat", 3.8},
                                            {"bw", 650},
                                            {"tem", 18}}}});
  ASSERT_EQ(group["msg"], "ok") << group;
  ASSERT_EQ(group["data"].size(), 21u);
  // Dry matter: 0.062 × 650^0.75 + 0.4 × (0.35 × 36 + 36 × 15 × 3.8 / 100) = 21.23 kg a day
  // needed; the formula has about 0.48 kg in a kg fed.
  EXPECT_EQ(group["data"][0]["standard"], "干物质（kg）");
  EXPECT_NEAR(group["data"][0]["cowneed"].get<double>(), 21.23, 0.01);
  EXPECT_NEAR(group["data"][0]["ftpro"].get<double>(), 0.48, 0.01);
  EXPECT_GT(group["data"][0]["sprov"].get<double>(), 20);

  const json pens = post("GETNurJudgeRport", {{"parammaps",
                                               {{"name", "getFTNur"},
                                                {"name1", "getFTWeight"},
                                                {"pastureid", "1"},
                                                {"ftid", "1"},
                                                {"startTime", daysAgo(7)},
                                                {"stopTime", daysAgo(1)}}}});
  ASSERT_EQ(pens["msg"], "ok") << pens;
  ASSERT_EQ(pens["data"].size(), 12u);  // the high-yield pens
  EXPECT_GT(pens["data"][0]["dry-nur"].get<double>(), 15);
  EXPECT_GT(pens["data"][0]["dry-S"].get<double>(), 15);
}

}  // namespace

namespace {

// The demo's logins give its loads two drivers and the loads of the mixer
// without a terminal (3号车) to "unknown"; 1号车 changes driver at 12:30.
TEST_F(Demo, OperatorRankingShowsTheDriversAndTheShiftChange) {
  const json range = {{"pastureid", "1"}, {"startTime", daysAgo(30)}, {"stopTime", daysAgo(1)}};
  const json ranking = post("operators/ranking", {{"parammaps", range}});
  ASSERT_EQ(ranking["msg"], "ok") << ranking;
  std::map<std::string, int64_t> loads;
  for (const json& row : ranking["data"]["operators"]) loads[row["operator"]] = row["loads"];
  EXPECT_EQ(loads.size(), 3u) << ranking;
  for (const char* who : {"D001", "D002", "unknown"}) EXPECT_GT(loads[who], 0) << who;

  // One day of D002: the morning on 2号车 and the afternoon and evening on 1号车.
  json day = range;
  day["startTime"] = day["stopTime"] = daysAgo(1);
  day["operator"] = "D002";
  day["status"] = "0";
  const json detail = post("operators/detail", {{"parammaps", day}});
  ASSERT_EQ(detail["msg"], "ok") << detail;
  EXPECT_GT(nonZeroFigures(detail["data"]["feeds"]), 10) << detail;
  const auto expected = testing_support::textRows(
      app->context().pool, "SELECT COUNT(*) FROM downloadedplan WHERE pastureid = 1 AND mydate = '" + daysAgo(1) +
                               "' AND lpplantype IN (0,1,2,5) AND ((tmrtname = '2号车' AND TIME(intime) < '12:30') OR "
                               "(tmrtname = '1号车' AND TIME(intime) >= '12:30'))");
  EXPECT_EQ(std::to_string(detail["data"]["operator"]["loads"].get<int64_t>()), expected.at(0).at(0)) << detail;
  EXPECT_NE(expected.at(0).at(0), "0");
}

}  // namespace
