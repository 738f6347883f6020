// GetReportform over the real database: dispatch by name, the frame, failures.
#include <gtest/gtest.h>

#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Drives GetReportform through a running application server: the SQL here creates small farm
// tables and fills the apisql catalogue with statements, and the tests post a report name and
// compare the JSON answer. The name selects both the catalogue statement and the shaping of its
// rows, while further statements supply totals, weights and feed order. Server and database are
// started once and shared by the tests of the suite, so a test that alters a catalogue entry used
// elsewhere has to put it back.
constexpr const char* setup = R"sql(
CREATE TABLE acc (ft VARCHAR(20), day VARCHAR(10), rate DECIMAL(6,2), pastureid INT);
INSERT INTO acc VALUES ('A', '2021-01-01', 90, 1), ('A', '2021-01-03', 95, 1), ('B', '2021-01-02', 80, 1),
                       ('C', '2021-01-01', 70, 2);
CREATE TABLE weights (loadid INT, weightjson TEXT);
INSERT INTO weights VALUES (1, '[{"mt": "08:00", "w": "10"}]');
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('getFeednameSort', 'SELECT ''玉米青贮'' fname FROM DUAL WHERE ? <> ''''', 'pastureid'),
  ('getAccuracyFT', 'SELECT ft 名称, day 日期, rate 准确率 FROM acc WHERE pastureid = ? ORDER BY ft, day', 'pastureid'),
  ('getFeedEffHL', 'SELECT day 日期, rate field1, ft field2 FROM acc WHERE pastureid = ? ORDER BY day, ft', 'pastureid'),
  ('getAccuraa', 'SELECT day 日期 FROM acc WHERE pastureid = 1 ORDER BY day LIMIT 1', ''),
  ('getAccuracyBroken', 'SELECT no_such_column FROM acc', ''),
  ('getAccuracyUndated', 'SELECT ''A'' 名称, NULL 日期, 90 准确率 UNION ALL SELECT ''A'', ''2021-01-01'', 95', ''),
  ('getprocessAnalysisTB', 'SELECT 1 id, ''08:00'' mtime, 100 lweight, 98 weight, ''08:00'' timedate, ''08:01'' intime, 98 actualweight, ''全部'' allname, ''玉米青贮'' fname', ''),
  ('getweightjson', 'SELECT weightjson FROM weights WHERE loadid = ?', 'loadid'),
  ('judgenurFTReportDetail', 'SELECT ''20.5'' dry, ''0.5'' Hrate, ''1'' Srate', ''),
  ('getMaterialReport', 'SELECT ''高产'' fname, ''玉米'' feedname, ''配方'' typestr, 100.5 lweight, 99 actualweightminus, 1 diff, 2 diffrate', ''),
  ('getMaterialReportsum', 'SELECT ''高产'' fname, 100.5 lweight, 99 actualweightminus', ''),
  ('getMaterialBroken', 'SELECT ''高产'' fname, ''玉米'' feedname', ''),
  ('getMaterialBrokensum', 'SELECT no_such_column', ''),
  ('getFeednameSort2', 'SELECT ''玉米'' feedname UNION ALL SELECT NULL', ''),
  ('countfl', 'SELECT COUNT(*) flcount FROM DUAL', ''),
  ('downloadPlanSFJD', 'SELECT ''1车'' projname, ''TMR1'' tmrtname, ''苜蓿'' fname, 12.5 lweight', ''),
  ('judgenurFTReport', 'SELECT ''T1'' tname, ''7'' ftid, ''20.5'' dry, ''0.5'' Hrate, ''1'' Srate', '');
)sql";

class Reportform : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("reports_reportform", setup); }
  // Sends no "checked" value, so a report that needs one is posted directly. By default it asks
  // for pastureid 1, which keeps feed C (pastureid 2) out of the statements that filter on it.
  static json report(const std::string& name, const json& parammaps = {{"pastureid", 1}}) {
    return app->post("/authdata/GetReportform", {{"name", name}, {"parammaps", parammaps}},
                     AppServer::token("manager"));
  }
};

TEST_F(Reportform, TheNameChoosesTheShaper) {
  const json series = report("getAccuracyFT");
  ASSERT_EQ(series["msg"], "ok") << series;
  EXPECT_EQ(series["data"]["code"], 0);
  EXPECT_EQ(series["data"]["message"], "ok");
  // The date axis is the sorted union of the dates of both feeds. A has no row on 2021-01-02, so
  // its series reads 90.00, empty, 95.00; B has only that day. The rates are texts with two
  // decimals because the column is DECIMAL(6,2).
  EXPECT_EQ(series["data"]["list"],
            (json{{"data1", {"A", "B"}},
                  {"data2", {"2021-01-01", "2021-01-02", "2021-01-03"}},
                  {"data3", {{{"data", {"90.00", "", "95.00"}}}, {{"data", {"", "80.00", ""}}}}}}));
  // The unshaped rows travel beside the list: three for pastureid 1.
  EXPECT_EQ(series["data"]["data"].size(), 3u);

  // A whole name wins over its first ten characters.
  const json columns = report("getFeedEffHL");
  EXPECT_EQ(columns["data"]["list"]["data1"], json({"2021-01-01", "2021-01-02", "2021-01-03"}));
  EXPECT_EQ(columns["data"]["list"]["data3"], json({"A", "B", "A"}));
  // This name is exactly ten characters long and differs from the "getAccurac" of the series
  // reports only in the last one. Its data1 holds days and not feed names, which shows that it
  // took the column shape.
  EXPECT_EQ(report("getAccuraa")["data"]["list"]["data1"], json({"2021-01-01"}));
  // The whole name selects the detail; other names beginning "judgenurFT" the summary.
  EXPECT_EQ(report("judgenurFTReportDetail")["data"]["list"]["data"].size(), 21u);
  const json summary = report("judgenurFTReport")["data"]["list"]["data"];
  ASSERT_EQ(summary.size(), 5u);
  // dry × Hrate: 20.5 × 0.5 = 10.25.
  EXPECT_EQ(summary[0]["tmr"], 10.25);
  EXPECT_EQ(summary[0]["tname"], "T1");

  // The process analysis puts the recorded weights on the time axis.
  const json process = report("getprocessAnalysisTB", {{"pastureid", 1}, {"loadid", 1}});
  // Load 1 has a row in weights, so the axis comes from the "mt" times of its JSON; load 2 below
  // has none.
  EXPECT_EQ(process["data"]["list"]["data1"], json({"08:00"}));
  EXPECT_EQ(process["data"]["list"]["data4"].size(), 1u);
  const json noWeights = report("getprocessAnalysisTB", {{"pastureid", 1}, {"loadid", 2}});
  EXPECT_EQ(noWeights["data"]["list"]["data1"], json({"08:00"}));  // mtime: the frame as V3 made it
  // This is the assertion that tells the two cases apart, since data1 is 08:00 in both: without
  // recorded weights data2 keeps plain planned weights, with them it holds pairs of time and
  // weight.
  EXPECT_EQ(noWeights["data"]["list"]["data2"], json({100}));
}

TEST_F(Reportform, TableReports) {
  // Posted without the helper because "checked" must be "1" to get the difference and error rate
  // columns a2 and a3.
  const json material = app->post("/authdata/GetReportform",
                                  {{"name", "getMaterialReport"}, {"checked", "1"}, {"parammaps", json::object()}},
                                  AppServer::token("manager"));
  ASSERT_EQ(material["msg"], "ok") << material;
  // The sum statement gives the totals; the header order list (its NULL skipped) the feed columns.
  EXPECT_EQ(material["data"]["list"]["data1"],
            (json{{{"A", "高产"}, {"a0", "100.5"}, {"a1", 99}, {"a2", 1}, {"a3", 2}, {"B", "100.5"}, {"C", 99}}}));
  // The group label, the one feed 玉米 and the totals; the feed has four children because the report
  // is checked.
  EXPECT_EQ(material["data"]["list"]["data2"].size(), 3u);
  EXPECT_EQ(material["data"]["list"]["data2"][1]["children"].size(), 4u);

  // countfl's COUNT(*) is 1: the last feed name, then the column order list.
  const json plan = report("downloadPlanSFJD");
  ASSERT_EQ(plan["msg"], "ok") << plan;
  const json& head = plan["data"]["list"]["data1"];
  // Load, TMR, the one feed name that the count keeps (苜蓿), the one name from getFeednameSort
  // (玉米青贮) and the total: 2 + 1 + 1 + 1 = 5.
  ASSERT_EQ(head.size(), 5u) << head;
  EXPECT_EQ(head[2]["label"], "苜蓿");
  EXPECT_EQ(head[3]["label"], "玉米青贮");
  EXPECT_EQ(plan["data"]["data"][0]["苜蓿"], "12.5");

  // The main statement of this report runs; only its companion, the same name with "sum" appended,
  // fails. That error has to fail the whole report instead of leaving the totals blank.
  const json broken = report("getMaterialBroken");
  EXPECT_EQ(broken["msg"], "fail");
  EXPECT_NE(broken["data"].get<std::string>().find("no_such_column"), std::string::npos);
}

TEST_F(Reportform, UnknownNamesAndFailures) {
  const json empty = {{"code", 200}, {"data", nullptr}, {"msg", "ok"}};
  EXPECT_EQ(report("somethingElseEntirely"), empty);
  // Shorter than the ten characters used for matching, so the lookup by prefix has to cope with a
  // short name too.
  EXPECT_EQ(report("short"), empty);
  // A report the catalogue lacks has no rows; one that fails says why.
  const json missing = report("getAccuracyMissing");
  // The prefix still picks the series shaper, which then works on no rows: data3 keeps its single
  // empty object, while the raw rows are null and not an empty array.
  EXPECT_EQ(missing["data"]["list"]["data3"], json::array({json::object()}));
  EXPECT_EQ(missing["data"]["data"], nullptr);
  const json broken = report("getAccuracyBroken");
  EXPECT_EQ(broken["msg"], "fail");
  EXPECT_NE(broken["data"].get<std::string>().find("no_such_column"), std::string::npos);
  // A report row without a date fails the report (the charts leave such a row out).
  EXPECT_EQ(report("getAccuracyUndated"),
            (json{{"code", 200}, {"data", "a report row has no date (日期)"}, {"msg", "fail"}}));
}

TEST_F(Reportform, ErrorsRaisedWhileRowsAreReadAreAnswered) {
  // A function of the farm's that refuses feed B: the error arrives among the
  // rows, after the statement ran.
  app->database().sql(R"sql(
DELIMITER //
CREATE FUNCTION checked_feed(ft VARCHAR(20)) RETURNS VARCHAR(20) NOT DETERMINISTIC BEGIN
  IF ft = 'B' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'feed B is not released'; END IF;
  RETURN ft;
END//
DELIMITER ;
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('getAccuracyRaised', 'SELECT checked_feed(ft) 名称, day 日期, rate 准确率 FROM acc WHERE pastureid = ? ORDER BY ft', 'pastureid');
)sql");
  const json refused = {{"code", 200}, {"data", "feed B is not released"}, {"msg", "fail"}};
  // A sorts before B, so the statement can deliver good rows before the function raises; the
  // answer must hold the error alone and no partial list.
  EXPECT_EQ(report("getAccuracyRaised"), refused);
  // The same from the order lists that run for every report.
  for (const char* list : {"getFeednameSort", "getFeednameSort2"}) {
    SCOPED_TRACE(list);
    // The catalogue row is copied to a table of its own before it is overwritten, so that it can
    // be restored unchanged. params is emptied together with the statement because the new text
    // has no placeholder to bind.
    app->database().sql(std::string("CREATE TABLE kept_") + list + " AS SELECT * FROM apisql WHERE sqlname = '" + list +
                        "'; UPDATE apisql SET sqlstr = 'SELECT checked_feed(ft) fname FROM acc ORDER BY ft', "
                        "params = '' WHERE sqlname = '" +
                        list + "'");
    // getAccuracyFT itself is intact, so the refusal can only come from the order list. The check
    // must stay an EXPECT: a failing ASSERT would leave the test before the restore below and hand
    // the broken list to later tests.
    EXPECT_EQ(report("getAccuracyFT"), refused);
    app->database().sql(std::string("DELETE FROM apisql WHERE sqlname = '") + list +
                        "'; INSERT INTO apisql SELECT * FROM kept_" + list + "; DROP TABLE kept_" + list);
  }
}

}  // namespace
