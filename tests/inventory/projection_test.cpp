// The stock projection over a small pasture whose figures are worked out by
// hand in the comments.
#include <gtest/gtest.h>

#include "inventory/inventory.hpp"
#include "support/app_server.hpp"
#include "xlsx/reader.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Pasture 1. Feeds: 1 玉米青贮 (a count and deliveries), 2 豆粕 (deliveries
// only), 3 预混料 (in the plan only), 4 水 (nothing at all), 5 燕麦草 (a
// count, never used). Feed 9 is pasture 2's.
//
// Feed 1: delivered 5000 on 12-01; counted 4000 on 12-26 (that day's
// delivery of 700 and use of 100 are inside the count); 1000 delivered on
// 12-29, 9999 on 01-05 (after the day). Used (type 0 lines): 300 on 12-20
// (the line has no day: its load's), 200 on 12-25, 100 on 12-26 (the line's
// day, its load is of 12-25), 400 on 12-28, 500 on 01-02 (after the day); a
// type 1 line and pasture 2's line never count.
//   As of 12-31: 4000 + 1000 − 400 = 4600. Window of 10 days (12-22 … 12-31):
//   200 + 100 + 400 = 700, 70 a day: 4600 / 70 = 65.71 days, runs out 12-31 + 65 = 2027-03-06.
//   As of 12-26: the count, 4000. As of 12-25 (no count yet): 5000 − (300 + 200) = 4500.
// Feed 2: delivered 1000 on 12-24 and 500 on 12-30; used 80 on 12-23 (before
// its first delivery: not taken off), 100 on 12-24, 1000 on 12-27.
//   As of 12-31: 1500 − 1100 = 400; window 80 + 100 + 1000 = 1180, 118 a day:
//   400 / 118 = 3.39 days, runs out 2027-01-03, below 7: a warning.
// The standing plan: load 100 of formula 10 (feed 1 60, feed 2 40). Pen
// detail 1000 (main 10, supplementary 20): its main line 500 → feed 1 300,
// feed 2 200; its supplementary line 50 is formula 20 (feed 3 5, feed 2 5) →
// feed 3 25, feed 2 25. Pen detail 1001 (main only): 250 → feed 1 150, feed 2 100.
// An empty line and pasture 2's load never count.
//   Planned a day: feed 1 450 (4600 / 450 = 10.22 days), feed 2 325 (400 / 325
//   = 1.23), feed 3 25 (stock 0: 0 days, runs out on the day itself; a warning).
// Feed 5: counted 800 on 12-15, no use at all: no cover figures, no warning.
constexpr const char* setup = R"sql(
INSERT INTO feed (id, pastureid, fname) VALUES
  (1, 1, '玉米青贮'), (2, 1, '豆粕'), (3, 1, '预混料'), (4, 1, '水'), (5, 1, '燕麦草'), (9, 2, '玉米青贮');
INSERT INTO feedstock (id, pastureid, feedid, kind, `date`, weight) VALUES
  (1, 1, 1, 'delivery', '2026-12-01', 5000), (2, 1, 1, 'count', '2026-12-26', 4000),
  (3, 1, 1, 'delivery', '2026-12-26', 700), (4, 1, 1, 'delivery', '2026-12-29', 1000),
  (5, 1, 1, 'delivery', '2027-01-05', 9999),
  (6, 1, 2, 'delivery', '2026-12-24', 1000), (7, 1, 2, 'delivery', '2026-12-30', 500),
  (8, 1, 5, 'count', '2026-12-15', 800),
  (9, 2, 9, 'count', '2026-12-01', 50);
INSERT INTO downloadedplan (id, pastureid, pid, mydate) VALUES
  (1, 1, 100, '2026-12-20'), (2, 1, 100, '2026-12-25'), (3, 1, 100, '2026-12-27'), (4, 1, 100, '2027-01-02'),
  (5, 2, 200, '2026-12-28');
INSERT INTO downloadplandtl1_exec (pastureid, pid, fid, type, actualweightminus, `date`) VALUES
  (1, 1, 1, 0, 300, NULL), (1, 2, 1, 0, 200, '2026-12-25'), (1, 2, 1, 0, 100, '2026-12-26'),
  (1, 3, 1, 0, 400, '2026-12-28'), (1, 3, 1, 1, 999, '2026-12-28'), (1, 4, 1, 0, 500, '2027-01-02'),
  (2, 5, 9, 0, 777, '2026-12-28'),
  (1, 2, 2, 0, 80, '2026-12-23'), (1, 2, 2, 0, 100, '2026-12-24'), (1, 3, 2, 0, 1000, '2026-12-27');
INSERT INTO ftdetail (id, pastureid, ftid, fid, fname, fweight) VALUES
  (1, 1, 10, 1, '玉米青贮', 60), (2, 1, 10, 2, '豆粕', 40), (3, 1, 20, 3, '预混料', 5), (4, 1, 20, 2, '豆粕', 5),
  (5, 2, 90, 9, '玉米青贮', 1);
INSERT INTO lpplan (id, pastureid, times, ftid) VALUES (100, 1, 1, 10), (900, 2, 1, 90);
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) VALUES
  (1000, 1, 1, 1, 10, 20, 550, 0.1), (1001, 1, 2, 1, 10, 0, 250, 0), (9000, 2, 1, 1, 90, 0, 10, 0);
INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight) VALUES
  (1, 100, 1, 1000, 1, 500), (1, 100, 1, 1000, 0, 50), (1, 100, 2, 1001, 1, 250), (1, 100, 3, 1002, 1, 0),
  (2, 900, 1, 9000, 1, 10);
)sql";

class Projection : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("inventory_projection", setup); }
  static json project(const json& parammaps, const json& extra = json::object()) {
    json body = extra;
    body["parammaps"] = parammaps;
    return app->post("/authdata/stock/projection", body, AppServer::token("manager"));
  }
  static json asOf(const std::string& day, const std::string& days = "10") {
    const json answer = project({{"pastureid", "1"}, {"date", day}, {"days", days}});
    EXPECT_EQ(answer["msg"], "ok") << answer;
    return answer["data"];
  }
  static json feed(const json& data, const std::string& id) {
    for (const json& row : data["feeds"])
      if (row["feedid"] == id) return row;
    return nullptr;
  }
};

TEST_F(Projection, EveryFigureOfEachFeed) {
  const json data = asOf("2026-12-31");
  EXPECT_EQ(data["date"], "2026-12-31");
  EXPECT_EQ(data["days"], 10);
  EXPECT_EQ(data["warnDays"], 7);
  const json expected = json::parse(R"([
    {"feedid":"1","feed":"玉米青贮","stock":4600.0,"countDate":"2026-12-26","actualDaily":70.0,"plannedDaily":450.0,
     "daysOfCover":65.71,"plannedDaysOfCover":10.22,"runsOut":"2027-03-06"},
    {"feedid":"2","feed":"豆粕","stock":400.0,"countDate":null,"actualDaily":118.0,"plannedDaily":325.0,
     "daysOfCover":3.39,"plannedDaysOfCover":1.23,"runsOut":"2027-01-03"},
    {"feedid":"3","feed":"预混料","stock":0.0,"countDate":null,"actualDaily":0.0,"plannedDaily":25.0,
     "daysOfCover":null,"plannedDaysOfCover":0.0,"runsOut":"2026-12-31"},
    {"feedid":"5","feed":"燕麦草","stock":800.0,"countDate":"2026-12-15","actualDaily":0.0,"plannedDaily":0.0,
     "daysOfCover":null,"plannedDaysOfCover":null,"runsOut":null}])");
  EXPECT_EQ(data["feeds"], expected);
  EXPECT_EQ(data["warnings"], (json{expected[1], expected[2]}));
}

// A count replaces the running figure from the end of its day on.
TEST_F(Projection, StockAroundACount) {
  struct Case {
    const char* day;
    double stock;
    json countDate;
  };
  for (const Case& c : {Case{"2026-12-25", 4500, nullptr}, Case{"2026-12-26", 4000, "2026-12-26"},
                        Case{"2026-12-28", 3600, "2026-12-26"}, Case{"2026-12-31", 4600, "2026-12-26"}}) {
    const json row = feed(asOf(c.day), "1");
    EXPECT_EQ(row["stock"], c.stock) << c.day;
    EXPECT_EQ(row["countDate"], c.countDate) << c.day;
  }
}

// The window ends on the day: as of 12-28 over 3 days (12-26 … 12-28) feed 1
// used 100 + 400, 166.67 a day; over 1 day (12-28) 400.
TEST_F(Projection, ActualUseOverTheWindow) {
  EXPECT_EQ(feed(asOf("2026-12-28", "3"), "1")["actualDaily"], 166.67);
  EXPECT_EQ(feed(asOf("2026-12-28", "1"), "1")["actualDaily"], 400.0);
  // Without "days" the setting's window of 14 days (12-18 … 12-31): 1000 / 14.
  const json data = project({{"pastureid", "1"}, {"date", "2026-12-31"}})["data"];
  EXPECT_EQ(data["days"], 14);
  EXPECT_EQ(feed(data, "1")["actualDaily"], 71.43);
}

TEST_F(Projection, ARequestItCannotReadIsRefused) {
  for (const json& parammaps :
       {json{{"pastureid", "1"}, {"date", "2026-02-29"}}, json{{"pastureid", "1"}, {"date", "31.12.2026"}},
        json{{"pastureid", "1"}, {"days", "0"}}, json{{"pastureid", "1"}, {"days", "367"}},
        json{{"pastureid", "1"}, {"days", "a week"}}, json{{"pastureid", ""}}}) {
    EXPECT_EQ(project(parammaps)["code"], 400) << parammaps;
  }
}

TEST_F(Projection, AnotherPastureSeesOnlyItsOwnFeeds) {
  const json data = project({{"pastureid", "2"}, {"date", "2026-12-31"}, {"days", "10"}})["data"];
  // Feed 9: counted 50 on 12-01, used 777 on 12-28: −727, a count is overdue; plan 10 a day.
  ASSERT_EQ(data["feeds"].size(), 1u) << data;
  EXPECT_EQ(data["feeds"][0]["stock"], -727.0);
  EXPECT_EQ(data["feeds"][0]["plannedDaily"], 10.0);
  EXPECT_EQ(data["warnings"].size(), 1u);
}

TEST_F(Projection, TheFeedRowsAsAWorkbook) {
  auto c = app->client();
  const json body = {{"parammaps", {{"pastureid", "1"}, {"date", "2026-12-31"}, {"days", "10"}}},
                     {"returntype", "xlsx"}};
  auto res =
      c.Post("/authdata/stock/projection", {{"token", AppServer::token("manager")}}, body.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  auto rows = xlsx::readSheet(res->body, "Sheet1");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"feedid", "feed", "stock", "countDate", "actualDaily", "plannedDaily",
                                                  "daysOfCover", "plannedDaysOfCover", "runsOut", "warning"}));
  EXPECT_EQ((*rows)[2], (std::vector<std::string>{"2", "豆粕", "400.00", "", "118.00", "325.00", "3.39", "1.23",
                                                  "2027-01-03", "1"}));
  // Feed 5 has no cover figures: empty cells.
  EXPECT_EQ((*rows)[4],
            (std::vector<std::string>{"5", "燕麦草", "800.00", "2026-12-15", "0.00", "0.00", "", "", "", "0"}));
}

// The arithmetic alone: cover and warnings at their edges.
TEST(Cover, EdgesOfCoverAndWarning) {
  struct Case {
    const char* what;
    inventory::FeedFigures figures;
    std::optional<double> cover;
    std::optional<std::string> runsOut;
    bool warns;
  };
  auto F = [](double delivered, double usedSince, double usedInWindow) {
    inventory::FeedFigures f;
    f.delivered = delivered;
    f.usedSince = usedSince;
    f.usedInWindow = usedInWindow;
    return f;
  };
  const Case cases[] = {
      // 700 over 10 days: 70 a day; 490 / 70 = 7 days, not below 7.
      {"exactly the limit", F(490, 0, 700), 7.0, "2027-01-07", false},
      {"just below it", F(489, 0, 700), 6.99, "2027-01-06", true},
      // Used up beyond the stock: negative cover, run out days ago.
      {"negative stock", F(100, 240, 700), -2.0, "2026-12-29", true},
      {"nothing used, nothing planned", F(100, 0, 0), std::nullopt, std::nullopt, false},
      {"nothing at all", F(0, 0, 0), std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const inventory::FeedCover cover = inventory::coverOf(c.figures, "2026-12-31", 10, 7);
    EXPECT_EQ(cover.daysOfCover, c.cover) << c.what;
    EXPECT_EQ(cover.runsOut, c.runsOut) << c.what;
    EXPECT_EQ(cover.warns, c.warns) << c.what;
  }
}

}  // namespace
