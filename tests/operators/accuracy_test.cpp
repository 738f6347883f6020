// Operator accuracy over a small farm whose figures are worked out by hand
// in the comments.
#include <gtest/gtest.h>

#include "support/app_server.hpp"
#include "support/test_server.hpp"
#include "xlsx/reader.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Pasture 1, range Monday 2026-01-05 .. Sunday 2026-01-18. Mixer 1号车 has
// a terminal (IMEI-A), 2号车 none. Logins on IMEI-A: D01 王一 05:00 on the
// 5th, D02 李二 13:00 the same day (the shift change), D01 again 06:00 on
// the 12th. Pasture 2's 1号车 (IMEI-B) has logins of its own.
//
//   load  day    time   mixer  operator  why
//   1     01-05  06:00  1号车  D01       D01's login at 05:00
//   2     01-05  13:00  1号车  D02       the shift change at 13:00: a login at the load's time counts
//   3     01-06  -      1号车  D02       no time: the start of the day, after D02's login
//   4     01-05  04:00  1号车  unknown   before any login
//   5     01-12  07:00  2号车  unknown   a mixer without a terminal
//   6     01-12  08:00  1号车  D01       D01's second login at 06:00
//   10    01-13  09:00  1号车  D01       a load without lines
//   7 (not a feeding load), 8 (pasture 2) and 9 (after the range) never count.
constexpr const char* setup = R"sql(
INSERT INTO tmr (id, pastureid, tname, imei) VALUES (1, 1, '1号车', 'IMEI-A'), (2, 1, '2号车', NULL),
  (3, 2, '1号车', 'IMEI-B');
INSERT INTO emprecord (pastureid, imei, empid, empcode, empname, `TYPE`, recordtime) VALUES
  (1, 'IMEI-A', 1, 'D01', '王一', 1, '2026-01-05 05:00:00'),
  (1, 'IMEI-A', 2, 'D02', '李二', 1, '2026-01-05 13:00:00'),
  (1, 'IMEI-A', 1, 'D01', '王一', 1, '2026-01-12 06:00:00'),
  (2, 'IMEI-B', 9, 'D09', '赵九', 1, '2026-01-01 05:00:00');
INSERT INTO downloadedplan (id, pastureid, pid, mydate, lpplantype, intime, tmrtname) VALUES
  (1, 1, 1, '2026-01-05', 0, '2026-01-05 06:00:00', '1号车'),
  (2, 1, 1, '2026-01-05', 1, '2026-01-05 13:00:00', '1号车'),
  (3, 1, 1, '2026-01-06', 2, NULL, '1号车'),
  (4, 1, 1, '2026-01-05', 5, '2026-01-05 04:00:00', '1号车'),
  (5, 1, 1, '2026-01-12', 0, '2026-01-12 07:00:00', '2号车'),
  (6, 1, 1, '2026-01-12', 0, '2026-01-12 08:00:00', '1号车'),
  (7, 1, 1, '2026-01-05', 3, '2026-01-05 07:00:00', '1号车'),
  (8, 2, 1, '2026-01-05', 0, '2026-01-05 07:00:00', '1号车'),
  (9, 1, 1, '2026-01-19', 0, '2026-01-19 07:00:00', '1号车'),
  (10, 1, 1, '2026-01-13', 0, '2026-01-13 09:00:00', '1号车');
-- Lines: planned, loaded, allowance, button (1 automatic).
--   load 1: corn 1000/1010 ±20 auto (within, 10 off); soy 200/230 ±10 manual (30 off)
--   load 2: corn 1000/1000 ±0 auto (exact: within); soy 200/201 ±0 auto (1 off: not within);
--           water 50/300 manual: 250 off, 5 times the plan: cancelled
--   load 3: corn 800/790, no allowance (counts as 0): 10 off, not within; a type-1 line never counts
--   load 4: corn 500/500 ±10 manual (within)
--   load 5: soy 100/nothing loaded ±10, no button: 100 off, not cancelled (1 times the plan)
--   load 6: corn 1000/1000 ±20 auto (within); soy 10/40 ±5 auto: 3 times the plan is not
--           above 3: not cancelled, 30 off
INSERT INTO downloadplandtl1_exec (pastureid, pid, fid, fname, type, lweight, actualweightminus, feedallowratio,
                                   buttontype) VALUES
  (1, 1, 1, 'corn silage', 0, 1000, 1010, 20, 1), (1, 1, 2, 'soybean meal', 0, 200, 230, 10, 2),
  (1, 2, 1, 'corn silage', 0, 1000, 1000, 0, 1), (1, 2, 2, 'soybean meal', 0, 200, 201, 0, 1),
  (1, 2, 3, 'water', 0, 50, 300, 5, 2),
  (1, 3, 1, 'corn silage', 0, 800, 790, NULL, 1), (1, 3, 1, 'corn silage', 1, 999, 0, 5, 1),
  (1, 4, 1, 'corn silage', 0, 500, 500, 10, 2),
  (1, 5, 2, 'soybean meal', 0, 100, NULL, 10, NULL),
  (1, 6, 1, 'corn silage', 0, 1000, 1000, 20, 1), (1, 6, 2, 'soybean meal', 0, 10, 40, 5, 1),
  (1, 7, 1, 'corn silage', 0, 100, 0, 5, 1),
  (2, 8, 1, 'corn silage', 0, 100, 0, 5, 1),
  (1, 9, 1, 'corn silage', 0, 100, 0, 5, 1);
)sql";

// Figures in the order loads, lines, planned, loaded, deviationKg, deviationPct,
// withinTolerance, automatic, cancelled.
json figures(int loads, int lines, double planned, double loaded, double deviationKg, double deviationPct,
             double within, double automatic, int cancelled) {
  return {{"loads", loads},
          {"lines", lines},
          {"planned", planned},
          {"loaded", loaded},
          {"deviationKg", deviationKg},
          {"deviationPct", deviationPct},
          {"withinTolerance", within},
          {"automatic", automatic},
          {"cancelled", cancelled}};
}

json with(json row, const json& more) {
  row.update(more);
  return row;
}

// D01: loads 1, 6, 10; lines 4; 70 kg off over 4 kept lines (17.5), 70 / 2210 = 3.17 %;
//      within 2 of 4; automatic 3 of 4.
const json d01 = figures(3, 4, 2210, 2280, 17.5, 3.17, 50, 75, 0);
// D02: loads 2, 3; lines 4, one cancelled; kept 3 with 11 kg off (3.67), 11 / 2000 = 0.55 %;
//      within 1 of 3 (33.33); automatic 3 of 3.
const json d02 = figures(2, 4, 2050, 2291, 3.67, 0.55, 33.33, 100, 1);
// unknown: loads 4, 5; 100 kg off over 2 lines (50), 100 / 600 = 16.67 %; within 1 of 2; none automatic.
const json unknown = figures(2, 2, 600, 500, 50, 16.67, 50, 0, 0);

class OperatorAccuracy : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("operators_accuracy", setup); }
  static json parammaps(const json& more = json::object()) {
    return with({{"pastureid", "1"}, {"startTime", "2026-01-05"}, {"stopTime", "2026-01-18"}}, more);
  }
  static json post(const std::string& route, const json& maps) {
    return app->post("/authdata/operators/" + route, {{"parammaps", maps}}, AppServer::token("manager"));
  }
  static json data(const std::string& route, const json& maps) {
    const json answer = post(route, maps);
    EXPECT_EQ(answer["code"], 200) << answer;
    EXPECT_EQ(answer["msg"], "ok") << answer;
    return answer["data"];
  }
  static httplib::Result workbook(const std::string& route, const json& maps) {
    const json body{{"parammaps", maps}, {"returntype", "xlsx"}};
    return app->client().Post("/authdata/operators/" + route, {{"token", AppServer::token("manager")}}, body.dump(),
                              "application/json");
  }
};

TEST_F(OperatorAccuracy, RankingOrdersByShareWithinToleranceThenDeviation) {
  // D01 and unknown both have 50 % within: D01's 3.17 % deviation goes first.
  EXPECT_EQ(data("ranking", parammaps()),
            (json{{"operators",
                   {with(d01, {{"rank", 1}, {"operator", "D01"}, {"name", "王一"}}),
                    with(unknown, {{"rank", 2}, {"operator", "unknown"}, {"name", "unknown"}}),
                    with(d02, {{"rank", 3}, {"operator", "D02"}, {"name", "李二"}})}}}));
}

TEST_F(OperatorAccuracy, RankingOfAnotherPastureOrAnEmptyRange) {
  // Pasture 2's one load, its 100 kg planned line loaded 0: 100 % off, not cancelled.
  EXPECT_EQ(data("ranking", parammaps({{"pastureid", "2"}}))["operators"],
            json::array({with(figures(1, 1, 100, 0, 100, 100, 0, 100, 0),
                              {{"rank", 1}, {"operator", "D09"}, {"name", "赵九"}})}));
  EXPECT_EQ(data("ranking", parammaps({{"startTime", "2025-01-01"}, {"stopTime", "2025-01-31"}}))["operators"],
            json::array());
}

TEST_F(OperatorAccuracy, DetailByDayFeedAndWeek) {
  const json detail = data("detail", parammaps({{"status", "0"}, {"operator", "D02"}}));
  EXPECT_EQ(detail["operator"], with(d02, {{"operator", "D02"}, {"name", "李二"}}));
  // 01-05, load 2: kept corn and soy, 1 kg off over 1200 kg (0.08 %); 01-06, load 3: 10 kg off 800 kg.
  EXPECT_EQ(detail["periods"],
            json::array({with(figures(1, 3, 1250, 1501, 0.5, 0.08, 50, 100, 1), {{"period", "2026-01-05"}}),
                         with(figures(1, 1, 800, 790, 10, 1.25, 0, 100, 0), {{"period", "2026-01-06"}})}));
  // Corn: loads 2 and 3, 10 kg off 1800 (0.56 %), 1 of 2 within; soy: 1 off 200; water: cancelled only.
  EXPECT_EQ(detail["feeds"],
            json::array({with(figures(2, 2, 1800, 1790, 5, 0.56, 50, 100, 0), {{"feedid", 1}, {"feed", "corn silage"}}),
                         with(figures(1, 1, 200, 201, 1, 0.5, 0, 100, 0), {{"feedid", 2}, {"feed", "soybean meal"}}),
                         with(figures(1, 1, 50, 300, 0, 0, 0, 0, 1), {{"feedid", 3}, {"feed", "water"}})}));
  EXPECT_EQ(detail["weeks"], json::array({with(d02, {{"week", "2026-01-05"}})}));
}

TEST_F(OperatorAccuracy, DetailByWeekAndMonth) {
  // D01 from Monday 01-05: week 1 load 1 (40 kg off 1200), week 2 loads 6 and 10 (30 kg off 1010: 2.97 %).
  const json week1 = figures(1, 2, 1200, 1240, 20, 3.33, 50, 50, 0);
  const json week2 = figures(2, 2, 1010, 1040, 15, 2.97, 50, 100, 0);
  const json weekly = data("detail", parammaps({{"status", "1"}, {"operator", "D01"}}));
  EXPECT_EQ(weekly["periods"], json::array({with(week1, {{"period", 1}}), with(week2, {{"period", 2}})}));
  EXPECT_EQ(weekly["weeks"],
            json::array({with(week1, {{"week", "2026-01-05"}}), with(week2, {{"week", "2026-01-12"}})}));
  // From Sunday 01-04 (the last day of its week) the Monday after begins week 2.
  EXPECT_EQ(data("detail", parammaps({{"status", "1"}, {"operator", "D01"}, {"startTime", "2026-01-04"}}))["periods"],
            json::array({with(week1, {{"period", 2}}), with(week2, {{"period", 3}})}));
  // Corn: 10 kg off 2000 in 2 lines; soy: 60 kg off 210 (28.57 %).
  EXPECT_EQ(
      weekly["feeds"],
      json::array({with(figures(2, 2, 2000, 2010, 5, 0.5, 100, 100, 0), {{"feedid", 1}, {"feed", "corn silage"}}),
                   with(figures(2, 2, 210, 270, 30, 28.57, 0, 50, 0), {{"feedid", 2}, {"feed", "soybean meal"}})}));
  for (const char* status : {"2", "", "x"}) {
    EXPECT_EQ(data("detail", parammaps({{"status", status}, {"operator", "D01"}}))["periods"],
              json::array({with(d01, {{"period", "2026-01"}})}))
        << "status " << status;
  }
}

TEST_F(OperatorAccuracy, DetailOfUnknownAndOfAnOperatorWithoutLoads) {
  const json detail = data("detail", parammaps({{"status", "0"}, {"operator", "unknown"}}));
  EXPECT_EQ(detail["operator"], with(unknown, {{"operator", "unknown"}, {"name", "unknown"}}));
  EXPECT_EQ(detail["periods"].size(), 2u);  // 01-05 (load 4) and 01-12 (load 5)

  EXPECT_EQ(data("detail", parammaps({{"operator", "D77"}})),
            (json{{"operator", with(figures(0, 0, 0, 0, 0, 0, 0, 0, 0), {{"operator", "D77"}, {"name", ""}})},
                  {"periods", json::array()},
                  {"feeds", json::array()},
                  {"weeks", json::array()}}));
}

TEST_F(OperatorAccuracy, WorkbooksHoldTheRows) {
  auto ranking = workbook("ranking", parammaps());
  ASSERT_TRUE(ranking);
  EXPECT_EQ(ranking->status, 200);
  EXPECT_EQ(ranking->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(ranking->get_header_value("Content-Disposition"), "attachment; filename=operator-ranking.xlsx");
  auto rows = xlsx::readSheet(ranking->body, "operators");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0],
            (std::vector<std::string>{"rank", "operator", "name", "loads", "lines", "planned", "loaded", "deviationKg",
                                      "deviationPct", "withinTolerance", "automatic", "cancelled"}));
  EXPECT_EQ((*rows)[1],
            (std::vector<std::string>{"1", "D01", "王一", "3", "4", "2210", "2280", "17.5", "3.17", "50", "75", "0"}));
  EXPECT_EQ((*rows)[3][1], "D02");

  auto detail = workbook("detail", parammaps({{"status", "0"}, {"operator", "D02"}}));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->get_header_value("Content-Disposition"), "attachment; filename=operator-detail.xlsx");
  const struct {
    const char* sheet;
    std::size_t rows;  // with the header row
    std::vector<std::string> first;
  } sheets[] = {
      {"operator", 2, {"D02", "李二", "2", "4", "2050", "2291", "3.67", "0.55", "33.33", "100", "1"}},
      {"periods", 3, {"2026-01-05", "1", "3", "1250", "1501", "0.5", "0.08", "50", "100", "1"}},
      {"feeds", 4, {"1", "corn silage", "2", "2", "1800", "1790", "5", "0.56", "50", "100", "0"}},
      {"weeks", 2, {"2026-01-05", "2", "4", "2050", "2291", "3.67", "0.55", "33.33", "100", "1"}},
  };
  for (const auto& s : sheets) {
    SCOPED_TRACE(s.sheet);
    auto read = xlsx::readSheet(detail->body, s.sheet);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), s.rows);
    EXPECT_EQ((*read)[1], s.first);
  }
}

TEST_F(OperatorAccuracy, BadInputIsRefusedAsInvalidParameters) {
  const struct {
    const char* route;
    json maps;
    const char* text;
  } cases[] = {
      {"ranking", json::object(), "pastureid must be a pasture id, got \"\""},
      {"ranking", parammaps({{"pastureid", "1 OR 1=1"}}), "pastureid must be a pasture id, got \"1 OR 1=1\""},
      {"ranking", parammaps({{"startTime", "2026-02-30"}}), "startTime must be a date YYYY-MM-DD, got \"2026-02-30\""},
      {"ranking", parammaps({{"stopTime", ""}}), "stopTime must be a date YYYY-MM-DD, got \"\""},
      {"ranking", parammaps({{"stopTime", "2026-01-18' OR '1"}}),
       "stopTime must be a date YYYY-MM-DD, got \"2026-01-18' OR '1\""},
      {"ranking", parammaps({{"startTime", "2026-01-19"}}), "startTime is after stopTime"},
      {"detail", parammaps({{"status", "0"}}), "operator is missing: an operator key of the ranking"},
      {"detail", parammaps({{"pastureid", 1.5}, {"operator", "D01"}}), "pastureid must be a pasture id, got \"1.5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maps.dump());
    EXPECT_EQ(post(c.route, c.maps), (json{{"code", 400}, {"msg", "请求参数错误"}, {"data", c.text}}));
  }
  // A body that is not JSON reads as no parameters.
  EXPECT_EQ(app->postRaw("/authdata/operators/ranking", "not json", AppServer::token("manager"))["data"],
            "pastureid must be a pasture id, got \"\"");
  // Without a token the token check answers.
  EXPECT_NE(app->post("/authdata/operators/ranking", {{"parammaps", parammaps()}})["code"], 200);
}

}  // namespace
