// The dashboard charts over a small farm whose figures are worked out by hand
// in the comments.
#include <gtest/gtest.h>

#include "host/logging.hpp"
#include "support/app_server.hpp"
#include "support/test_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Pasture 1, formula 高产 (10), pens 1栏 (1) and 2栏 (2).
// Sunday 2021-03-07: loads 1 (shift 1) and 3 (shift 2); Monday 2021-03-08: load 2.
// Loads 4 (another pasture) and 5 (not a feeding load) never count.
constexpr const char* setup = R"sql(
INSERT INTO feed (id, pastureid, fname, uprice) VALUES (1, 1, '玉米青贮', 0.5), (2, 1, '豆粕', 3), (3, 1, '预混料', 4);
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, times, templetname, tempid, tversion,
                            lpplantype, intime, iweight) VALUES
  (1, 1, 1, '2021-03-07', '1车', 1000, 1, '高产', 10, 1, 0, '2021-03-07 06:00:00', 990),
  (2, 1, 1, '2021-03-08', '1车', 1000, 1, '高产', 10, 1, 0, '2021-03-08 06:00:00', 1100),
  (3, 1, 2, '2021-03-07', '2车', 500, 2, '高产', 10, 1, 1, '2021-03-07 14:00:00', 500),
  (4, 2, 3, '2021-03-07', '1车', 700, 1, '高产', 10, 1, 0, '2021-03-07 06:00:00', 700),
  (5, 1, 4, '2021-03-07', '3车', 900, 1, '高产', 10, 1, 3, '2021-03-07 06:00:00', 100),
  (6, 1, 1, '2021-01-15', '1车', 100, 1, '高产', 10, 1, 0, '2021-01-15 06:00:00', 100),
  (7, 1, 1, '2022-01-15', '1车', 100, 1, '高产', 10, 1, 0, '2022-01-15 06:00:00', 100);
-- Planned lines: load 1 both correct, load 2 one of two, load 3 its one.
INSERT INTO downloadplandtl1 (pastureid, pid, fname, type, lweight, actualweightminus, feedallowratio) VALUES
  (1, 1, '玉米青贮', 0, 600, 590, 15), (1, 1, '豆粕', 0, 400, 400, 10),
  (1, 2, '玉米青贮', 0, 600, 700, 15), (1, 2, '豆粕', 0, 400, 400, 10),
  (1, 3, '玉米青贮', 0, 500, 500, 10),
  (1, 5, '玉米青贮', 0, 900, 100, 10);
-- Executed lines; load 2's 预混料 (10 planned, 50 loaded) is a cancelled line.
INSERT INTO downloadplandtl1_exec (pastureid, pid, fname, type, lweight, actualweightminus, feedallowratio,
                                   buttontype, intime, `date`) VALUES
  (1, 1, '玉米青贮', 0, 600, 590, 15, 1, '2021-03-07 06:20:00', '2021-03-07'),
  (1, 1, '豆粕', 0, 400, 400, 10, 2, '2021-03-07 06:30:00', '2021-03-07'),
  (1, 2, '玉米青贮', 0, 600, 700, 15, 1, '2021-03-08 06:25:00', '2021-03-08'),
  (1, 2, '豆粕', 0, 400, 400, 10, 3, '2021-03-08 06:40:00', '2021-03-08'),
  (1, 2, '预混料', 0, 10, 50, 5, 2, '2021-03-08 06:50:00', '2021-03-08'),
  (1, 3, '玉米青贮', 0, 500, 500, 10, 1, '2021-03-07 14:10:00', '2021-03-07'),
  (2, 4, '玉米青贮', 0, 700, 100, 10, 1, '2021-03-07 06:10:00', '2021-03-07'),
  (1, 5, '玉米青贮', 0, 900, 100, 10, 1, '2021-03-07 06:10:00', '2021-03-07');
-- Drops into the pens.
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, cowclassid, type, lweight, actualweightminus, intime,
                              `date`) VALUES
  (1, 1, 1, '1栏', 1, 0, 300, 310, '2021-03-07 07:05:00', '2021-03-07'),
  (1, 1, 2, '2栏', 1, 0, 300, 290, '2021-03-07 07:30:00', '2021-03-07'),
  (1, 3, 1, '1栏', 1, 0, 500, 500, '2021-03-07 15:00:00', '2021-03-07'),
  (1, 2, 1, '1栏', 1, 0, 550, 560, '2021-03-08 07:10:00', '2021-03-08'),
  (1, 2, 2, '2栏', 1, 0, 550, 540, NULL, '2021-03-08'),
  (1, 5, 1, '1栏', 1, 0, 900, 900, '2021-03-07 07:00:00', '2021-03-07'),
  (1, 6, 1, '1栏', 1, 0, 100, 100, '2021-01-15 07:00:00', '2021-01-15'),
  (1, 7, 1, '1栏', 1, 0, 100, 100, '2022-01-15 07:00:00', '2022-01-15');
-- Milk: pen 1 30 kg × 50 cows until 03-08, then 32 kg; pen 2 20 kg × 40 cows.
INSERT INTO barmilk (pastureid, barid, barname, productdate, product, cowsum, cowclass, bigcowclass) VALUES
  (1, 1, '1栏', '2021-01-01', 28, 50, '新产牛', '泌乳牛'),
  (1, 1, '1栏', '2021-03-01', 30, 50, '高产牛', '泌乳牛'),
  (1, 1, '1栏', '2021-03-08', 32, 50, '高产牛', '泌乳牛'),
  (1, 2, '2栏', '2021-03-05', 20, 40, '低产牛', '泌乳牛');
-- Dry-matter rates: pen 1 0.45 (the mean of its latest day), pen 2 0.5.
INSERT INTO ftdry (pastureid, barid, operatetime, actweight) VALUES
  (1, 1, '2021-03-01', 0.6), (1, 1, '2021-03-06', 0.44), (1, 1, '2021-03-06', 0.46), (1, 2, '2021-03-01', 0.5);
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ftname, ccount, `date`) VALUES
  (1, 1, '1栏', 10, '高产', 50, '2021-03-07'), (1, 2, '2栏', 10, '高产', 40, '2021-03-07'),
  (1, 1, '1栏', 10, '高产', 50, '2021-03-08'), (1, 2, '2栏', 10, '高产', 40, '2021-03-08');
INSERT INTO barfeedremain (pastureid, barid, remaindate, remain) VALUES
  (1, 1, '2021-03-07', 162), (1, 2, '2021-03-07', 29), (1, 1, '2021-03-08', 56);
-- Formula 10 on 03-07: 60 kg 玉米青贮 at 0.5 and 40 kg of premix 20, whose latest
-- version that day is half 豆粕 (3) and half 预混料 (4): (30 + 40 × 3.5) / 100 = 1.7.
-- On 03-08: 玉米青贮 alone, 0.5.
INSERT INTO ftdetaildate (pastureid, `date`, ftid, fid, fweight, version, preftid) VALUES
  (1, '2021-03-07', 10, 1, 60, 1, 0), (1, '2021-03-07', 10, 0, 40, 1, 20),
  (1, '2021-03-07', 20, 2, 100, 1, 0), (1, '2021-03-07', 20, 2, 50, 2, 0), (1, '2021-03-07', 20, 3, 50, 2, 0),
  (1, '2021-03-08', 10, 1, 100, 1, 0);
)sql";

class Charts : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("reports_charts", setup); }
  static json chart(const std::string& path, const std::string& status, const std::string& start = "2021-03-07",
                    const std::string& stop = "2021-03-08") {
    return app->post(
        "/authdata/chart/" + path,
        {{"name", path},
         {"parammaps", {{"status", status}, {"startTime", start}, {"stopTime", stop}, {"pastureid", "1"}}}},
        AppServer::token("manager"));
  }
  static json list(const std::string& path, const std::string& status, const std::string& start = "2021-03-07",
                   const std::string& stop = "2021-03-08") {
    const json answer = chart(path, status, start, stop);
    EXPECT_EQ(answer["msg"], "ok") << path << ": " << answer;
    return answer["data"]["list"];
  }
};

TEST_F(Charts, EveryChartRunsByDayWeekAndMonth) {
  for (const char* path :
       {"feedEffMR", "feedEffSL", "feedEffHL", "feedEffZH", "feedEffCBFT", "accuracyAllFT", "accuracyAllJH",
        "accuracyAllNQ", "accuracyAllCC", "accuracyAllHL", "accuracyAllLS", "accuracyAllQX"}) {
    for (const char* status : {"0", "1", "2", ""}) {
      const json answer = chart(path, status);
      EXPECT_EQ(answer["msg"], "ok") << path << " status " << status << ": " << answer;
      EXPECT_FALSE(answer["data"]["data"].is_null()) << path << " status " << status;
    }
  }
}

TEST_F(Charts, LoadingAccuracy) {
  // Per formula: 03-07 loads 1 and 3, 1500 planned, 1490 loaded: 99.33; 03-08
  // 1010 planned, 1150 loaded: 87.83.
  EXPECT_EQ(list("accuracyAllFT", "0"), (json{{"data1", {"高产"}},
                                              {"data2", {"2021-03-07", "2021-03-08"}},
                                              {"data3", {{{"data", {"99.33", "87.83"}}}}}}));
  const json rows = chart("accuracyAllFT", "0")["data"]["data"];
  EXPECT_EQ(rows[0]["添加正确数"], "3");
  EXPECT_EQ(rows[1]["正确率"], "0.3333");  // 1 of 3 lines within its allowance

  // Weeks counted from a Wednesday start (offset 2): Sunday 03-07 is week 1, Monday 03-08 week 2.
  EXPECT_EQ(list("accuracyAllFT", "1", "2021-03-03")["data2"], json({1, 2}));
  EXPECT_EQ(list("accuracyAllFT", "1", "2021-03-03")["data3"][0]["data"], json({"99.33", "87.83"}));
  // A Sunday start (offset 6) is its week's last day: the Monday after begins week 2.
  EXPECT_EQ(list("accuracyAllFT", "1", "2021-03-07")["data2"], json({1, 2}));
  EXPECT_EQ(list("accuracyAllFT", "1", "2021-03-01")["data2"], json({1, 2}));
  EXPECT_EQ(list("accuracyAllFT", "1", "2021-02-28")["data2"], json({2, 3}));
  EXPECT_EQ(list("accuracyAllFT", "2")["data2"], json({"2021-03"}));

  // Per period: 03-08 has 50 kg of cancelled lines: (1100 - 50) / 1000 = 105 %;
  // accuracy 1000 / 1100; 1 of 2 planned lines correct.
  const json period = list("accuracyAllJH", "0");
  EXPECT_EQ(period["data1"], json({"2021-03-07", "2021-03-08"}));
  EXPECT_EQ(period["data2"], json({"99.33", "90.91"}));
  EXPECT_EQ(period["data3"], json({"100.00", "50.00"}));
  EXPECT_EQ(period["data4"], json({"99.33", "105.00"}));

  // Automatic (button 1) against manual (2, 3): 03-07 auto 1090/1100, manual 400/400;
  // 03-08 auto 600/700, manual 410/450.
  const json modes = list("accuracyAllHL", "0");
  EXPECT_EQ(modes["data2"], json({"2", "1"}));
  EXPECT_EQ(modes["data3"], json({"1", "2"}));
  EXPECT_EQ(modes["data4"], json({"99.09", "85.71"}));
  EXPECT_EQ(modes["data5"], json({"100.00", "91.11"}));

  // Cancelled lines (more than 3 times off and at least 30 kg): one, on 03-08.
  EXPECT_EQ(list("accuracyAllQX", "0")["data2"], json({0, 1}));

  // Per cow class from the pen's latest milk record not after the drop: pen 1
  // is 高产牛 (not its January 新产牛), pen 2 低产牛.
  EXPECT_EQ(list("accuracyAllNQ", "0"),
            (json{{"data1", {"低产牛", "高产牛"}},
                  {"data2", {"2021-03-07", "2021-03-08"}},
                  {"data3", {{{"data", {"96.67", "98.18"}}}, {{"data", {"98.77", "98.21"}}}}}}));
  EXPECT_EQ(list("accuracyAllCC", "0")["data1"], json({"1车", "2车"}));

  // Spreading times as hours.minutes; a drop without a time shows empty.
  const json times = list("accuracyAllLS", "0");
  EXPECT_EQ(times["data1"], json({"1栏-1班", "1栏-2班", "2栏-1班"}));
  EXPECT_EQ(times["data3"][0]["data"], json({"07.05", "07.10"}));
  EXPECT_EQ(times["data3"][1]["data"], json({"15.00", ""}));
  EXPECT_EQ(times["data3"][2]["data"], json({"07.30", ""}));
}

TEST_F(Charts, FeedEfficiency) {
  // Dry matter fed: 03-07 (310 + 500) × 0.45 + 290 × 0.5 = 509.5; 03-08 560 × 0.45 + 540 × 0.5 = 522.
  // Milk of the lactating pens: 03-07 30 × 50 + 20 × 40 = 2300; 03-08 32 × 50 + 800 = 2400.
  const json fed = list("feedEffMR", "0");
  EXPECT_EQ(fed["data1"], json({"2021-03-07", "2021-03-08"}));
  EXPECT_EQ(fed["data2"], json({"509.50", "522.00"}));
  EXPECT_EQ(fed["data3"], json({"2300.00", "2400.00"}));
  // Months group by month of the year: both Januaries form one group.
  EXPECT_EQ(list("feedEffMR", "2", "2021-01-01", "2022-01-31")["data1"].size(), 2u);

  // Left-over rate per pen: 162 / 810, 56 / 560, 29 / 290, 0 / 540.
  EXPECT_EQ(list("feedEffSL", "0"), (json{{"data1", {"1栏", "2栏"}},
                                          {"data2", {"2021-03-07", "2021-03-08"}},
                                          {"data3", {{{"data", {"0.20", "0.10"}}}, {{"data", {"0.10", "0.00"}}}}}}));
  // A month's rate is the month's left-over over its drops: (162 + 56) / 1370, 29 / 830.
  EXPECT_EQ(list("feedEffSL", "2")["data3"], (json{{{"data", {"0.16"}}}, {{"data", {"0.03"}}}}));

  // Mixing time: 30 + 10 minutes on 03-07, 50 on 03-08.
  EXPECT_EQ(list("feedEffHL", "0")["data2"], json({"40.00", "50.00"}));

  // Feed conversion on 03-07: milk per cow 2300 / 90 over dry matter eaten per
  // cow ((1100 - 191) × 509.5 / 1100) / 90, the left-over of pen 1 counted once
  // although two loads fed it: 546.28 %.
  const json conversion = list("feedEffZH", "0");
  EXPECT_EQ(conversion["data1"], json({"高产"}));
  EXPECT_EQ(conversion["data3"][0]["data"][0], "546.28");

  // Feed cost per kg of milk: every load of the formula counts as mixed, so on
  // 03-07 (1490 + 100) kg × 1.7 / 2300 = 1.18; 03-08 1150 × 0.5 / 2400 = 0.24.
  EXPECT_EQ(list("feedEffCBFT", "0")["data3"][0]["data"], json({"1.18", "0.24"}));
}

TEST_F(Charts, BadInputAndFailures) {
  // A start date with a quote is a bound value, read by the database as the
  // date it begins with (and counting as a Monday): the range's two days of
  // pasture 1, 1500 + 1010 kg planned, in one week.
  const json quoted = chart("accuracyAllFT", "1", "2021-03-07' OR '1'='1");
  ASSERT_EQ(quoted["data"]["data"].size(), 1u) << quoted;
  EXPECT_EQ(quoted["data"]["data"][0]["理论量"], "2510.00");
  EXPECT_EQ(quoted["data"]["data"][0]["日期"], 1);
  // A reversed range, an unknown pasture, or parammaps that is no object: no rows.
  EXPECT_EQ(chart("accuracyAllJH", "0", "2021-03-08", "2021-03-07")["data"]["data"], nullptr);
  auto posted = [](const json& parammaps) {
    return app->post("/authdata/chart/accuracyAllFT", {{"name", "x"}, {"parammaps", parammaps}}, AppServer::token("m"));
  };
  const json range = {{"status", "0"}, {"startTime", "2021-03-07"}, {"stopTime", "2021-03-08"}};
  json unknown = range;
  unknown["pastureid"] = "99";
  EXPECT_EQ(posted(unknown)["data"]["data"], nullptr);
  EXPECT_EQ(posted("pastureid=1")["data"]["data"], nullptr);
  // Numbers where texts are expected are read as their text.
  json numbers = range;
  numbers["pastureid"] = 1;
  numbers["status"] = 0;
  EXPECT_EQ(posted(numbers)["data"]["list"]["data2"], json({"2021-03-07", "2021-03-08"}));

  // A statement that fails answers HTTP 500 with the error.
  testing_support::textRows(app->context().pool, "RENAME TABLE barfeedremain TO barfeedremain_gone");
  auto client = app->client();
  auto res = client.Post("/authdata/chart/feedEffSL", {{"token", AppServer::token("manager")}},
                         json{{"name", "剩料率"}, {"parammaps", {{"status", "0"}, {"pastureid", "1"}}}}.dump(),
                         "application/json");
  testing_support::textRows(app->context().pool, "RENAME TABLE barfeedremain_gone TO barfeedremain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const json failed = json::parse(res->body);
  EXPECT_EQ(failed["msg"], "fail");
  EXPECT_NE(failed["data"].get<std::string>().find("barfeedremain"), std::string::npos);
}

// Weeks and months over a farm of one formula 高产 (10) and pen 1栏 (1), fed
// on Monday 03-01, Tuesday 03-02, Monday 03-08 and Thursday 04-01 of 2021
// (weeks from Monday 03-01: 1, 1, 2 and 5). Pen 2栏 (2) is fed on Monday
// 05-03 only, and has no assignment that day (no feedpdate row).
//
//   day    dropped (pen 1)  mixed  left-over  cows  milk           price of 高产
//   03-01  1000             1000   100        50    30 × 50 = 1500  1.0 (feed 1)
//   03-02  1200             1200   200        60    1500            2.0 (feed 2)
//   03-08  1100             1100   100        50    32 × 50 = 1600  1.5 (feed 3)
//   04-01   800              800     0        50    1600            1.0 (feed 1)
// Pen 1's dry-matter rate is 0.5 throughout.
constexpr const char* periodFarm = R"sql(
INSERT INTO feed (id, pastureid, fname, uprice) VALUES (1, 1, '玉米青贮', 1.0), (2, 1, '豆粕', 2.0), (3, 1, '苜蓿', 1.5);
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, times, templetname, tempid, tversion,
                            lpplantype, intime, iweight) VALUES
  (1, 1, 1, '2021-03-01', '1车', 1000, 1, '高产', 10, 1, 0, '2021-03-01 06:00:00', 1000),
  (2, 1, 1, '2021-03-02', '1车', 1200, 1, '高产', 10, 1, 0, '2021-03-02 06:00:00', 1200),
  (3, 1, 1, '2021-03-08', '1车', 1100, 1, '高产', 10, 1, 0, '2021-03-08 06:00:00', 1100),
  (4, 1, 1, '2021-04-01', '1车', 800, 1, '高产', 10, 1, 0, '2021-04-01 06:00:00', 800),
  (5, 1, 1, '2021-05-03', '1车', 100, 1, '高产', 10, 1, 0, '2021-05-03 06:00:00', 100);
INSERT INTO downloadplandtl1_exec (pastureid, pid, fname, type, lweight, actualweightminus, feedallowratio,
                                   buttontype, intime, `date`) VALUES
  (1, 1, '玉米青贮', 0, 1000, 1000, 10, 1, '2021-03-01 06:20:00', '2021-03-01'),
  (1, 2, '豆粕', 0, 1200, 1200, 10, 1, '2021-03-02 06:20:00', '2021-03-02'),
  (1, 3, '苜蓿', 0, 1100, 1100, 10, 1, '2021-03-08 06:20:00', '2021-03-08'),
  (1, 4, '玉米青贮', 0, 800, 800, 10, 1, '2021-04-01 06:20:00', '2021-04-01'),
  (1, 5, '玉米青贮', 0, 100, 100, 10, 1, '2021-05-03 06:20:00', '2021-05-03');
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, cowclassid, type, lweight, actualweightminus, intime,
                              `date`) VALUES
  (1, 1, 1, '1栏', 1, 0, 1000, 1000, '2021-03-01 07:00:00', '2021-03-01'),
  (1, 2, 1, '1栏', 1, 0, 1200, 1200, '2021-03-02 07:00:00', '2021-03-02'),
  (1, 3, 1, '1栏', 1, 0, 1100, 1100, '2021-03-08 07:00:00', '2021-03-08'),
  (1, 4, 1, '1栏', 1, 0, 800, 800, '2021-04-01 07:00:00', '2021-04-01'),
  (1, 5, 2, '2栏', 1, 0, 100, 100, '2021-05-03 07:00:00', '2021-05-03');
INSERT INTO barmilk (pastureid, barid, barname, productdate, product, cowsum, cowclass, bigcowclass) VALUES
  (1, 1, '1栏', '2021-02-01', 30, 50, '高产牛', '泌乳牛'), (1, 1, '1栏', '2021-03-08', 32, 50, '高产牛', '泌乳牛');
INSERT INTO ftdry (pastureid, barid, operatetime, actweight) VALUES (1, 1, '2021-02-01', 0.5);
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ftname, ccount, `date`) VALUES
  (1, 1, '1栏', 10, '高产', 50, '2021-03-01'), (1, 1, '1栏', 10, '高产', 60, '2021-03-02'),
  (1, 1, '1栏', 10, '高产', 50, '2021-03-08'), (1, 1, '1栏', 10, '高产', 50, '2021-04-01');
INSERT INTO barfeedremain (pastureid, barid, remaindate, remain) VALUES
  (1, 1, '2021-03-01', 100), (1, 1, '2021-03-02', 200), (1, 1, '2021-03-08', 100);
INSERT INTO ftdetaildate (pastureid, `date`, ftid, fid, fweight, version, preftid) VALUES
  (1, '2021-03-01', 10, 1, 100, 1, 0), (1, '2021-03-02', 10, 2, 100, 1, 0),
  (1, '2021-03-08', 10, 3, 100, 1, 0), (1, '2021-04-01', 10, 1, 100, 1, 0);
)sql";

class ChartPeriods : public Charts {
 protected:
  static void SetUpTestSuite() { start("reports_chart_periods", periodFarm); }
};

struct PeriodCase {
  const char* status;
  json axis;
  json dryMatter, milk;  // feedEffMR
  json conversion;       // feedEffZH
  json cost;             // feedEffCBFT
};

TEST_F(ChartPeriods, EachPeriodIsMadeOfAllItsDays) {
  // feedEffMR: dry matter = dropped × 0.5, milk summed over the days.
  // feedEffZH: (milk / cows) / ((dropped - left-over) × 0.5 / cows) × 100 over
  //   the period's sums (cows averaged): week 1 3000 / (1900 × 0.5) = 315.79,
  //   March 4600 / (2900 × 0.5) = 317.24 (one day's figures gave 142.86 and 93.75).
  // feedEffCBFT: mixed × price / milk, the sums and the mean price: week 1
  //   2200 × 1.5 / 3000 = 1.10, March 3300 × 1.5 / 4600 = 1.08 (one day's: 0.67).
  const PeriodCase cases[] = {
      {"0",
       {"2021-03-01", "2021-03-02", "2021-03-08", "2021-04-01"},
       {"500.00", "600.00", "550.00", "400.00"},
       {"1500.00", "1500.00", "1600.00", "1600.00"},
       {"333.33", "300.00", "320.00", "400.00"},  // 03-02: 1500 / (1000 × 0.5)
       {"0.67", "1.60", "1.03", "0.50"}},         // 03-02: 1200 × 2 / 1500
      {"1",
       {1, 2, 5},
       {"1100.00", "550.00", "400.00"},
       {"3000.00", "1600.00", "1600.00"},
       {"315.79", "320.00", "400.00"},
       {"1.10", "1.03", "0.50"}},
      {"2",
       {"2021-03", "2021-04"},
       {"1650.00", "400.00"},
       {"4600.00", "1600.00"},
       {"317.24", "400.00"},
       {"1.08", "0.50"}},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(std::string("status ") + c.status);
    const json fed = list("feedEffMR", c.status, "2021-03-01", "2021-04-30");
    EXPECT_EQ(fed["data1"], c.axis);
    EXPECT_EQ(fed["data2"], c.dryMatter);
    EXPECT_EQ(fed["data3"], c.milk);
    EXPECT_EQ(list("feedEffZH", c.status, "2021-03-01", "2021-04-30"),
              (json{{"data1", {"高产"}}, {"data2", c.axis}, {"data3", {{{"data", c.conversion}}}}}));
    EXPECT_EQ(list("feedEffCBFT", c.status, "2021-03-01", "2021-04-30"),
              (json{{"data1", {"高产"}}, {"data2", c.axis}, {"data3", {{{"data", c.cost}}}}}));
  }
}

TEST_F(ChartPeriods, ARowWithoutADateIsLeftOut) {
  // Pen 2栏's drop of 05-03 has no assignment: its group has no date. The
  // chart answers the dated row of 04-01 (400.00, above) and logs the one left out.
  testing_support::TempDir logs;
  ASSERT_TRUE(logging::start(logs.path(), testing_support::testLogSettings(), std::chrono::hours(24)));
  const json answer = chart("feedEffZH", "0", "2021-04-01", "2021-05-31");
  logging::stop();
  ASSERT_EQ(answer["msg"], "ok") << answer;
  EXPECT_EQ(answer["data"]["list"],
            (json{{"data1", {"高产"}}, {"data2", {"2021-04-01"}}, {"data3", {{{"data", {"400.00"}}}}}}));
  EXPECT_EQ(answer["data"]["data"].size(), 1u) << answer;
  const std::string logged = testing_support::logText(logs.path());
  EXPECT_NE(logged.find("[INFO]"), std::string::npos) << logged;
  EXPECT_NE(logged.find("feedEffZH : a row without a date (日期) is left out of the series:"), std::string::npos)
      << logged;
}

}  // namespace
