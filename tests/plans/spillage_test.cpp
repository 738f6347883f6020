// The drop-plan view on a real database: formulas with their open pen demand,
// loads with their visible lines, for the standing plan and for one day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Pasture 1: formulas 7 Milk, 8 Dry, 9 Top and 10 Heifer (no colour); pen P1
// eats 7 with 9 on top, P2 eats 8, P3 eats 10 with 7 on top. Pen detail 11
// has both parts open, 12 is fully planned, 13 has its main part open, 14 is
// of shift 2. Loads: 100 (mixer with a terminal code, lines of which one has
// lost its pen detail and one weighs 0), 101 (mixer deleted, no lines), 102
// (shift 2), 103 (shift 3, beyond the option). Pasture 2 is noise.
constexpr const char* standingFarm = R"sql(
INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES
  (1, 'times', '2'), (1, 'isEnableSupplyFeed', '1'), (2, 'times', '3'), (2, 'isEnableSupplyFeed', '1'),
  (3, 'times', '3');
INSERT INTO feedtemplet (id, pastureid, tname, tcolor) VALUES
  (7, 1, 'Milk', '#f00'), (8, 1, 'Dry', '#0f0'), (9, 1, 'Top', '#00f'), (10, 1, 'Heifer', NULL), (20, 2, 'Other', '#fff');
INSERT INTO bar (id, pastureid, bname) VALUES (1, 1, 'P1'), (2, 1, 'P2'), (3, 1, 'P3'), (9, 2, 'Q9');
INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid) VALUES
  (1, 1, 'P1', 7, 9), (1, 2, 'P2', 8, 0), (1, 3, 'P3', 10, 7), (2, 9, 'Q9', 20, 20);
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio, tratio) VALUES
  (11, 1, 1, 1, 7, 9, 100, 0.2, 30, 5, 40, 0.5, 0.25),
  (12, 1, 2, 1, 8, 0, 60, 0, 60, 0, 20, 0, 0),
  (13, 1, 3, 1, 10, 7, 40, 0.5, 0, 20, 10, 0, 0),
  (14, 1, 1, 2, 7, 0, 10, 0, 0, 0, 40, 0, 0),
  (91, 2, 9, 1, 20, 20, 50, 0.5, 0, 0, 5, 0, 0);
INSERT INTO tmr (id, pastureid, tname, eqcode, tcolor, maxstirfeed) VALUES
  (1, 1, 'Mixer A', 'T-01', '#123', 500), (2, 1, 'Mixer B', NULL, NULL, 400);
INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, sumcowcount, display, issplit, begintime) VALUES
  (100, 1, 1, 'old A', 1, 1, 1, 7, 'Old Milk', 999, 40, 'Milk第一班', 0, '06:00'),
  (101, 1, 3, 'Gone', 2, 0, 1, 8, 'Dry', 300, 0, 'Dry第一班', 1, ''),
  (102, 1, 2, 'Mixer B', 1, 1, 2, 7, 'Milk', 400, 0, 'Milk第二班', 0, ''),
  (103, 1, 1, 'Mixer A', 1, 1, 3, 7, 'Milk', 500, 0, '', 0, ''),
  (900, 2, 1, 'Mixer A', 1, 1, 1, 20, 'Other', 500, 0, '', 0, '');
INSERT INTO lpplandtl1 (id, pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, background) VALUES
  (1, 1, 100, 1, '', 11, 1, 30, 1, 1, 'old A', 'stored'),
  (2, 1, 100, 1, '', 11, 0, 5, 2, 1, 'old A', 'stored'),
  (3, 1, 100, 2, '', 99, 1, 7, 3, 1, 'old A', ''),
  (4, 1, 100, 3, '', 13, 1, 0, 4, 1, 'old A', ''),
  (5, 1, 102, 1, '', 14, 1, 10, 1, 2, 'Mixer B', ''),
  (6, 2, 900, 9, '', 91, 1, 25, 1, 1, 'Mixer A', '');
)sql";

// The day plans of 2026-01-05 and 2026-01-06 for pasture 1, plus one load on
// 2026-01-15. Load 100 and pen detail 11 exist on both of the first dates.
constexpr const char* dayFarm = R"sql(
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ptsfid, date) VALUES
  (1, 1, 'P1', 7, 9, '2026-01-05'), (1, 1, 'P1', 7, 9, '2026-01-06');
INSERT INTO fpdetaildate (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio, tratio, date) VALUES
  (11, 1, 1, 1, 7, 9, 100, 0.2, 30, 5, 40, 0.5, 0.25, '2026-01-05'),
  (11, 1, 1, 1, 7, 9, 200, 0.5, 0, 0, 40, 0.5, 0.25, '2026-01-06');
INSERT INTO lpplandate (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, sumcowcount, display, issplit, begintime, date) VALUES
  (100, 1, 1, 'old A', 1, 1, 1, 7, 'Old Milk', 999, 40, 'Milk第一班', 0, '06:00', '2026-01-05'),
  (100, 1, 1, 'old A', 1, 1, 1, 7, 'Old Milk', 999, 40, 'Milk第一班', 0, '06:00', '2026-01-06'),
  (101, 1, 1, 'old A', 1, 1, 1, 7, 'Milk', 500, 0, '', 0, '', '2026-01-15');
INSERT INTO lpplandtl1date (id, pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, background, date) VALUES
  (1, 1, 100, 1, '', 11, 1, 30, 1, 1, 'old A', 0, 'stored', '2026-01-05'),
  (2, 1, 100, 1, '', 11, 0, 5, 2, 1, 'old A', 0, '#abc', '2026-01-05'),
  (3, 1, 100, 1, '', 11, 1, 44, 1, 1, 'old A', 0, 'other day', '2026-01-06');
INSERT INTO downloadedplan (pastureid, pid, mydate, havebutton) VALUES
  (1, 100, '2026-01-05', 1), (1, 100, '2026-01-06', 2), (1, 101, '2026-01-15', 1);
)sql";

class Spillage : public testing_support::AppSuite {
 public:
  static AppServer& server() { return *app; }

 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);  // day-plan dates are written with the local offset
    tzset();
    start("plans_spillage", std::string(standingFarm) + dayFarm);
  }
};

void sql(const std::string& statements) { Spillage::server().database().sql(statements); }

// Runs SQL now and its undo when the scope ends.
class Temporarily {
 public:
  Temporarily(const std::string& change, std::string undo) : undo_(std::move(undo)) { sql(change); }
  ~Temporarily() { sql(undo_); }

 private:
  std::string undo_;
};

json view(const std::string& route, const json& parammaps) {
  return Spillage::server().post("/authdata/" + route, {{"parammaps", parammaps}}, AppServer::token("planner"));
}

// The formula list in a fixed order (the database fixes none): main formulas
// first, then by formula id.
json sortedFormulas(json list) {
  if (!list.is_array()) return list;
  std::sort(list.begin(), list.end(), [](const json& a, const json& b) {
    return std::pair(a.value("isfill", -1), std::stoll(a.value("arrid", "0"))) <
           std::pair(b.value("isfill", -1), std::stoll(b.value("arrid", "0")));
  });
  return list;
}
json withSortedFormulas(json answer) {
  if (answer.contains("data") && answer["data"].is_object() && answer["data"].contains("ftlist")) {
    answer["data"]["ftlist"] = sortedFormulas(answer["data"]["ftlist"]);
  }
  return answer;
}

json ok(const json& data) { return {{"code", 200}, {"data", data}, {"msg", "ok"}}; }
const json failed = {{"code", 200}, {"data", nullptr}, {"msg", "fail"}};

// ---- the standing plan, shift 1 ----------------------------------------------------

json openMain11() {
  return {{"id", "11"},      {"times", 1},          {"tratio", "0.2500"}, {"weight", "50.00"},
          {"barid", "1"},    {"pastureid", "1"},    {"ptid", "7"},        {"ptsid", "9"},
          {"barname", "P1"}, {"fttype", 1},         {"cowcount", 40},     {"ccountradio", "0.5000"},
          {"isfill", 0},     {"background", "#f00"}};
}
json openTop11() {
  json d = openMain11();
  d["weight"] = "15.00";
  d["fttype"] = 0;
  d["isfill"] = 1;
  return d;
}
json openMain13() {
  // Formula 10 has no colour: the copy has none either.
  return {{"id", "13"},       {"times", 1},   {"tratio", "0.0000"},     {"weight", "20.00"}, {"barid", "3"},
          {"pastureid", "1"}, {"ptid", "10"}, {"ptsid", "7"},           {"barname", "P3"},   {"fttype", 1},
          {"cowcount", 10},   {"isfill", 0},  {"ccountradio", "0.0000"}};
}

json formula(const char* arrid, const char* name, const char* colour, const char* bar, const char* barid, int type,
             int times) {
  json f = {{"pastureid", "1"}, {"barname", bar}, {"barid", barid}, {"arrid", arrid},
            {"type", type},     {"times", times}, {"ftname", name}, {"isfill", 1 - type}};
  if (colour) f["background"] = colour;
  return f;
}

// Shift 1: main 7 holds pen detail 11's main part and 10 holds 13's; 8 (fully
// planned) holds nothing. Pen detail 11's supplementary part has ptid 7, so it
// belongs to the supplementary row of formula 7 (P3's top dressing), not to
// its own supplementary formula 9 and not to the main row of 7.
json shiftOneFormulas() {
  json main7 = formula("7", "Milk", "#f00", "P1", "1", 1, 1);
  main7["arrList"] = json::array({openMain11()});
  json main10 = formula("10", "Heifer", nullptr, "P3", "3", 1, 1);
  main10["arrList"] = json::array({openMain13()});
  json top7 = formula("7", "Milk", "#f00", "P3", "3", 0, 1);
  top7["arrList"] = json::array({openTop11()});
  return json::array({main7, formula("8", "Dry", "#0f0", "P2", "2", 1, 1), main10, top7,
                      formula("9", "Top", "#00f", "P1", "1", 0, 1)});
}

json line(const char* id, const char* lppid, const char* weight, const char* sort, const char* barname,
          const char* fpdid, const char* barid, const char* background, const char* fttype, const char* tmrid,
          const char* tmrname, const char* tbackground, const char* ptid, const char* ptsid, const char* times,
          const char* cowcount, const char* ccountradio) {
  return {{"lppid", lppid},
          {"lweight", weight},
          {"weight", weight},
          {"sort", sort},
          {"barname", barname},
          {"fpdid", fpdid},
          {"barid", barid},
          {"id", id},
          {"pastureid", "1"},
          {"background", background},
          {"fttype", fttype},
          {"tmrid", tmrid},
          {"tmrname", tmrname},
          {"tbackground", tbackground},
          {"ptid", ptid},
          {"ptsid", ptsid},
          {"times", times},
          {"cowcount", cowcount},
          {"ccountradio", ccountradio}};
}

// Load 100 shows the mixer's terminal code, the formula's current name and the
// mixer's capacity; its line without a pen detail is neither shown nor
// counted, its line of weight 0 is not shown. A line's colour is that of the
// formula of its part.
json load100() {
  return {{"tmrname", "T-01"},
          {"tmrid", "1"},
          {"sort", 1},
          {"sel", 1},
          {"timesstr", "第一班"},
          {"issplit", 0},
          {"times", 1},
          {"display", "Milk第一班"},
          {"begintime", "06:00"},
          {"ftname", "Milk"},
          {"sumcowcount", 40},
          {"sumweight", "35.00"},
          {"maxweight", "500.00"},
          {"ftid", "7"},
          {"id", "100"},
          {"lppid", "100"},
          {"pastureid", "1"},
          {"arrList",
           {line("1", "100", "30.00", "1", "P1", "11", "1", "#f00", "1", "1", "T-01", "#123", "7", "9", "1", "40",
                 "0.5000"),
            line("2", "100", "5.00", "2", "P1", "11", "1", "#00f", "0", "1", "T-01", "#123", "7", "9", "1", "40",
                 "0.5000")}}};
}
// Load 101's mixer is gone: the stored name and a capacity of 100000.
json load101() {
  return {{"tmrname", "Gone"},
          {"tmrid", "3"},
          {"sort", 2},
          {"sel", 0},
          {"timesstr", "第一班"},
          {"issplit", 1},
          {"times", 1},
          {"display", "Dry第一班"},
          {"begintime", ""},
          {"ftname", "Dry"},
          {"sumcowcount", 0},
          {"sumweight", "0.00"},
          {"maxweight", "100000.00"},
          {"ftid", "8"},
          {"id", "101"},
          {"lppid", "101"},
          {"pastureid", "1"},
          {"arrList", json::array()}};
}
// Mixer B has no terminal code and no colour: the line keeps its stored name
// and gets the default colour.
json load102() {
  return {{"tmrname", "Mixer B"},
          {"tmrid", "2"},
          {"sort", 1},
          {"sel", 1},
          {"timesstr", "第二班"},
          {"issplit", 0},
          {"times", 2},
          {"display", "Milk第二班"},
          {"begintime", ""},
          {"ftname", "Milk"},
          {"sumcowcount", 0},
          {"sumweight", "10.00"},
          {"maxweight", "400.00"},
          {"ftid", "7"},
          {"id", "102"},
          {"lppid", "102"},
          {"pastureid", "1"},
          {"arrList",
           {line("5", "102", "10.00", "1", "P1", "14", "1", "#f00", "1", "2", "Mixer B", "#ccc", "7", "0", "2", "40",
                 "0.0000")}}};
}

TEST_F(Spillage, ShiftViewListsOpenDemandPerFormulaAndLoadsWithTheirLines) {
  const json loads = json::array({load100(), load101()});
  EXPECT_EQ(withSortedFormulas(view("spillage", {{"pastureid", 1}, {"times", 1}})),
            ok({{"ftlist", shiftOneFormulas()}, {"list", loads}, {"total", 2}}));
}

TEST_F(Spillage, RefreshChoosesTheLists) {
  const json loads = json::array({load100(), load101()});
  const json both = {{"ftlist", shiftOneFormulas()}, {"list", loads}, {"total", 2}};
  const struct {
    json refresh;
    json data;
  } cases[] = {
      {nullptr, both},
      {0, both},
      {1, {{"list", loads}, {"total", 2}}},
      {"1", {{"list", loads}, {"total", 2}}},  // integers may come as text
      {2, {{"ftlist", shiftOneFormulas()}}},
      {3, json::object()},
      {-1, json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refresh.dump());
    json parammaps = {{"pastureid", "1"}, {"times", 1}};
    if (!c.refresh.is_null()) parammaps["refresh"] = c.refresh;
    EXPECT_EQ(withSortedFormulas(view("spillage", parammaps)), ok(c.data));
  }
}

TEST_F(Spillage, AllShiftsListEveryLoadUpToTheOptionButNoPenDemand) {
  // Shift 0 has no pen details; the loads of shifts 1 and 2 are listed, 3 is beyond the option.
  json formulas = json::array();
  for (json f : shiftOneFormulas()) {
    f.erase("arrList");
    f["times"] = 0;
    formulas.push_back(f);
  }
  const json loads = json::array({load100(), load101(), load102()});
  EXPECT_EQ(withSortedFormulas(view("spillage", {{"pastureid", 1}})),
            ok({{"ftlist", formulas}, {"list", loads}, {"total", 3}}));
}

TEST_F(Spillage, FormulaFilterKeepsTheMainAndSupplementaryRowsOfThatFormula) {
  const json all = shiftOneFormulas();
  const struct {
    json ftid;
    json formulas;
  } cases[] = {
      {7, json::array({all[0], all[3]})},
      {"9", json::array({all[4]})},
      {8, json::array({all[1]})},
      {0, all},
      {"", all},
      {55, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ftid.dump());
    EXPECT_EQ(withSortedFormulas(view("spillage", {{"pastureid", 1}, {"times", 1}, {"refresh", 2}, {"ftid", c.ftid}})),
              ok({{"ftlist", c.formulas}}));
  }
}

TEST_F(Spillage, WithoutSupplyFeedNoSupplementaryFormulaIsListed) {
  // Without a supplementary row, pen detail 11's open supplementary part attaches nowhere.
  const json all = shiftOneFormulas();
  const json mainOnly = json::array({all[0], all[1], all[2]});
  for (const char* option :
       {"UPDATE sysopt SET inforvalue = '0' WHERE pastureid = 1 AND inforname = 'isEnableSupplyFeed'",
        "DELETE FROM sysopt WHERE pastureid = 1 AND inforname = 'isEnableSupplyFeed'"}) {
    SCOPED_TRACE(option);
    Temporarily change(option,
                       "REPLACE INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'isEnableSupplyFeed', '1')");
    EXPECT_EQ(withSortedFormulas(view("spillage", {{"pastureid", 1}, {"times", 1}, {"refresh", 2}})),
              ok({{"ftlist", mainOnly}}));
  }
}

TEST_F(Spillage, PastureWithoutAnythingAnswersNullLists) {
  EXPECT_EQ(view("spillage", {{"pastureid", 3}, {"times", 1}}),
            ok({{"ftlist", nullptr}, {"list", nullptr}, {"total", 0}}));
  EXPECT_EQ(view("spillage/day", {{"pastureid", 1}, {"times", 1}, {"date", "2026-02-01"}}),
            ok({{"ftlist", nullptr}, {"list", nullptr}, {"total", 0}}));
}

TEST_F(Spillage, PastureWithoutTheShiftOptionListsNoLoads) {
  Temporarily change("DELETE FROM sysopt WHERE pastureid = 1 AND inforname = 'times'",
                     "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '2')");
  EXPECT_EQ(view("spillage", {{"pastureid", 1}, {"refresh", 1}}), ok({{"list", nullptr}, {"total", 0}}));
}

// ---- the day plan ----------------------------------------------------------------------

// The day view takes formulas from the day's pen details, gives the attached
// copies the formula row's part, and takes the load's stored mixer name and
// capacity and the day lines' stored colours.
json dayLoad100() {
  json lines = json::array({line("1", "100", "30.00", "1", "P1", "11", "1", "stored", "1", "1", "T-01", "#123", "7",
                                 "9", "1", "40", "0.5000"),
                            line("2", "100", "5.00", "2", "P1", "11", "1", "#abc", "0", "1", "T-01", "#123", "7", "9",
                                 "1", "40", "0.5000")});
  return {{"date", "2026-01-05"},
          {"tmrname", "old A"},
          {"tmrid", "1"},
          {"sort", 1},
          {"sel", 1},
          {"timesstr", "第一班"},
          {"issplit", 0},
          {"times", 1},
          {"display", "Milk第一班"},
          {"begintime", "06:00"},
          {"ftname", "Milk"},
          {"sumcowcount", 40},
          {"sumweight", "35.00"},
          {"maxweight", "999.00"},
          {"ftid", "7"},
          {"id", "100"},
          {"lppid", "100"},
          {"pastureid", "1"},
          {"havebutton", 1},
          {"arrList", lines}};
}

json dayFormulas() {
  json main7 = formula("7", "Milk", "#f00", "P1", "1", 1, 1);
  json top9 = formula("9", "Top", "#00f", "P1", "1", 0, 1);
  main7["date"] = top9["date"] = "2026-01-05";
  main7["arrList"] = json::array({openMain11()});  // its "fttype" 1 now comes from the formula row
  return json::array({main7, top9});
}

TEST_F(Spillage, DayViewShowsThePlanOfThatDate) {
  EXPECT_EQ(withSortedFormulas(view("spillage/day", {{"pastureid", 1}, {"times", 1}, {"date", "2026-01-05"}})),
            ok({{"ftlist", dayFormulas()}, {"list", json::array({dayLoad100()})}, {"total", 1}}));
}

TEST_F(Spillage, DayDatesStoredAsTextAreAnsweredAsStored) {
  // A farm's day tables may keep the date as the text the clients sent.
  Temporarily asText(
      "ALTER TABLE feedpdate MODIFY `date` VARCHAR(10) NOT NULL; ALTER TABLE lpplandate MODIFY `date` VARCHAR(10) "
      "NOT NULL; UPDATE feedpdate SET `date` = '2026-1-5' WHERE `date` = '2026-01-05'; UPDATE lpplandate SET "
      "`date` = '2026-1-5' WHERE `date` = '2026-01-05'",
      "UPDATE feedpdate SET `date` = '2026-01-05' WHERE `date` = '2026-1-5'; UPDATE lpplandate SET `date` = "
      "'2026-01-05' WHERE `date` = '2026-1-5'; ALTER TABLE feedpdate MODIFY `date` DATE NOT NULL; ALTER TABLE "
      "lpplandate MODIFY `date` DATE NOT NULL");
  const json answer = view("spillage/day", {{"pastureid", 1}, {"times", 1}, {"date", "2026-1-5"}});
  ASSERT_EQ(answer["msg"], "ok") << answer.dump();
  ASSERT_EQ(answer["data"]["total"], 1) << answer.dump();
  EXPECT_EQ(answer["data"]["list"][0]["date"], "2026-1-5");
  ASSERT_EQ(answer["data"]["ftlist"].size(), 2u) << answer.dump();
  for (const json& formula : answer["data"]["ftlist"]) EXPECT_EQ(formula["date"], "2026-1-5");
}

TEST_F(Spillage, DayViewSupplementaryPartsAttachByTheSameRuleAndTakeThePart) {
  // With the supplementary formula equal to the main one, pen detail 11's
  // supplementary part has a row to attach to, and gets that row's part 0.
  Temporarily change("UPDATE fpdetaildate SET ptsid = 7 WHERE id = 11 AND date = '2026-01-05'",
                     "UPDATE fpdetaildate SET ptsid = 9 WHERE id = 11 AND date = '2026-01-05'");
  const json answer = withSortedFormulas(
      view("spillage/day", {{"pastureid", 1}, {"times", 1}, {"date", "2026-01-05"}, {"refresh", 2}}));
  ASSERT_EQ(answer["msg"], "ok") << answer.dump();
  const json& list = answer["data"]["ftlist"];
  ASSERT_EQ(list.size(), 2u) << answer.dump();
  EXPECT_EQ(list[1]["arrid"], "7");
  EXPECT_EQ(list[1]["isfill"], 1);
  ASSERT_EQ(list[1]["arrList"].size(), 1u) << answer.dump();
  EXPECT_EQ(list[1]["arrList"][0]["weight"], "15.00");
  EXPECT_EQ(list[1]["arrList"][0]["fttype"], 0);
  EXPECT_EQ(list[1]["arrList"][0]["isfill"], 1);
  EXPECT_EQ(list[0]["arrList"][0]["fttype"], 1);
}

TEST_F(Spillage, DayLoadsShowTheDownloadFlagOfTheirOwnDate) {
  const struct {
    const char* date;
    const char* load;
    int havebutton;
    const char* sumweight;
  } cases[] = {
      {"2026-01-05", "100", 1, "35.00"},  // a one-digit day
      {"2026-01-06", "100", 2, "44.00"},
      {"2026-01-15", "101", 1, "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const json answer = view("spillage/day", {{"pastureid", 1}, {"date", c.date}, {"refresh", 1}});
    ASSERT_EQ(answer["msg"], "ok") << answer.dump();
    ASSERT_EQ(answer["data"]["total"], 1) << answer.dump();
    const json& load = answer["data"]["list"][0];
    EXPECT_EQ(load["id"], c.load);
    EXPECT_EQ(load["havebutton"], c.havebutton);
    EXPECT_EQ(load["sumweight"], c.sumweight);
    EXPECT_EQ(load["date"], c.date);  // the date as clients send it
  }
  // A load never downloaded on its date shows 0.
  Temporarily change(
      "DELETE FROM downloadedplan WHERE pid = 100 AND mydate = '2026-01-05'",
      "INSERT INTO downloadedplan (pastureid, pid, mydate, havebutton) VALUES (1, 100, '2026-01-05', 1)");
  EXPECT_EQ(
      view("spillage/day", {{"pastureid", 1}, {"date", "2026-01-05"}, {"refresh", 1}})["data"]["list"][0]["havebutton"],
      0);
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(Spillage, FailingStatementAnswersFailWithoutData) {
  // Each change breaks exactly one statement of the view.
  const struct {
    const char* route;
    const char* table;
    const char* column;
    const char* type;
    int refresh;
    const char* tag;
  } cases[] = {
      {"spillage", "feedp", "barname", "VARCHAR(50) NULL", 0, "GetSpillage-error-1: "},
      {"spillage", "fpdetail", "tratio", "DECIMAL(10,4) NOT NULL DEFAULT 0", 2, "GetSpillage-error-2: "},
      {"spillage", "lpplan", "begintime", "VARCHAR(20) NOT NULL DEFAULT ''", 0, "GetSpillage-error-3: "},
      {"spillage", "lpplandtl1", "tmrname", "VARCHAR(50) NULL", 1, "GetSpillage-error-4: "},
      {"spillage", "lpplandtl1", "tmrname", "VARCHAR(50) NULL", 0, "GetSpillage-error-4: "},
      {"spillage/day", "feedpdate", "barname", "VARCHAR(50) NULL", 0, "GetSpillage-error-1: "},
      {"spillage/day", "fpdetaildate", "tratio", "DECIMAL(10,4) NOT NULL DEFAULT 0", 2, "GetSpillage-error-2: "},
      {"spillage/day", "downloadedplan", "havebutton", "INT NOT NULL DEFAULT 0", 1, "GetSpillage-error-3: "},
      {"spillage/day", "lpplandtl1date", "background", "VARCHAR(20) NULL", 0, "GetSpillage-error-4: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.table + "." + c.column);
    const std::string alter = std::string("ALTER TABLE ") + c.table + " CHANGE ";
    const std::string column = c.column, off = column + "_off ";
    Temporarily broken(alter + column + " " + off + c.type, alter + off + column + " " + c.type);
    testing::internal::CaptureStderr();
    const json answer = view(c.route, {{"pastureid", 1}, {"times", 1}, {"date", "2026-01-05"}, {"refresh", c.refresh}});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, failed);
    EXPECT_NE(log.find(c.tag), std::string::npos) << log;
  }
  // And the view works again.
  EXPECT_EQ(view("spillage", {{"pastureid", 1}, {"times", 1}, {"refresh", 1}})["data"]["total"], 2);
}

}  // namespace
