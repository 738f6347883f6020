// Automatic plan generation on a real database: which loads it creates, how
// it spreads the pens' demand over them, and that it never half-writes.
#include <gtest/gtest.h>

#include <thread>

#include "db/session.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using Rows = std::vector<std::vector<std::string>>;

// server() is public because the free helper functions below are not members of the fixture and
// need the running server.
class Generation : public testing_support::AppSuite {
 public:
  static AppServer& server() { return *app; }

 protected:
  static void SetUpTestSuite() {
    // Limits how long a request waits for a pasture that is already being generated, which keeps
    // the lock test short.
    start("plans_generation", "", [](setting::Settings& s) { s.server.PlanLockWait = std::chrono::seconds(1); });
  }
};

Rows rows(const std::string& sql) { return testing_support::textRows(Generation::context().pool, sql); }

void sql(const std::string& statements) { Generation::server().database().sql(statements); }

// An empty pasture 1 with formula 1 (main, red) and formula 2 (supplementary, grey).
void resetFarm() {
  // The database is shared by the whole suite, so each test starts from here. Fixed ids let the
  // expected tables name pens and formulas directly. Mixers, shifts and pen details are left empty
  // for the test to add.
  sql(R"sql(
DELETE FROM lpplan; DELETE FROM lpplandtl1; DELETE FROM fpdetail; DELETE FROM feedp; DELETE FROM feedtemplet;
DELETE FROM tmr; DELETE FROM sysopt; DELETE FROM bar;
INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid) VALUES (1, 1, 'Milk', '#f00', 1), (2, 1, 'Top', '#999', 0);
INSERT INTO bar (id, pastureid, bname) VALUES (1, 1, 'P1'), (2, 1, 'P2'), (3, 1, 'P3');
INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid) VALUES (1, 1, 'P1', 1, 2), (1, 2, 'P2', 1, 2), (1, 3, 'P3', 1, 0);
)sql");
}

json generate(int type) {
  return Generation::server().post("/authdata/autogeneration", {{"pastureid", "1"}, {"type", type}},
                                   AppServer::token("planner"));
}

// The code is 200 in both answers; data and msg carry the outcome.
const json succeeded = {{"code", 200}, {"data", true}, {"msg", "ok"}};
const json failed = {{"code", 200}, {"data", false}, {"msg", "fail"}};

Rows loads() {
  return rows("SELECT times, sort, tmrname, ftname, maxweight, display FROM lpplan ORDER BY times, sort");
}
// Lines by their load's order number.
Rows lines() {
  return rows(
      "SELECT p.sort, l.fpdid, l.fttype, l.lweight, l.lweighthis, l.barid FROM lpplandtl1 l JOIN lpplan p ON p.id = "
      "l.lppid ORDER BY p.times, p.sort, l.fpdid, l.fttype");
}
Rows used() { return rows("SELECT id, ptuse, ptsuse FROM fpdetail ORDER BY id"); }

// Mixer A of 500 in service, and one shift a day.
const std::string mixerA =
    "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (1, 1, 'A', 500, 1, 1);";
const std::string oneShift = "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '1');";

// A farm to build on top of resetFarm(), the kind of generation to run, and the three tables
// expected afterwards.
struct Case {
  const char* name;
  std::string farm;  // mixers, options, pen details, existing loads and lines
  int type;
  // Compared as text with the results of loads(), lines() and used(), so weights need their two
  // decimals ("500.00") and the rows must follow the order of those queries.
  Rows loads, lines, used;
};

const Case cases[] = {
    {"1200 over mixers A 500 and B 400 gives A, B, A",
     "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (1, 1, 'A', 500, 1, 1), (2, 1, 'B', "
     "400, 2, 1);"
     "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '1');"
     "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 1200);",
     1,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"},
      {"1", "2", "B", "Milk", "400.00", "Milk第一班"},
      {"1", "3", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "1", "500.00", "500.00", "1"},
      {"2", "11", "1", "400.00", "400.00", "1"},
      {"3", "11", "1", "300.00", "300.00", "1"}},
     {{"11", "1200.00", "0.00"}}},
    {"900 gives two loads",
     "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (1, 1, 'A', 500, 1, 1), (2, 1, 'B', "
     "400, 3, 1);"
     "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '1');"
     "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 900);",
     1,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"}, {"1", "2", "B", "Milk", "400.00", "Milk第一班"}},
     {{"1", "11", "1", "500.00", "500.00", "1"}, {"2", "11", "1", "400.00", "400.00", "1"}},
     {{"11", "900.00", "0.00"}}},
    {"300 + 300 into 500: the second pen's rest goes to the next load",
     mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 300), (21, 1, 2, 1, "
         "1, 300);",
     1,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"}, {"1", "2", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "1", "300.00", "300.00", "1"},
      {"1", "21", "1", "200.00", "200.00", "2"},
      {"2", "21", "1", "100.00", "100.00", "2"}},
     {{"11", "300.00", "0.00"}, {"21", "300.00", "0.00"}}},
    {"incremental top-up adds to the existing line",
     mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight, ptuse) VALUES (11, 1, 1, 1, 1, 150, 100);"
         "INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, display) "
         "VALUES "
         "  (100, 1, 1, 'A', 1, 1, 1, 1, 'Milk', 500, 'Milk第一班');"
         "INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight, sort, tmrid, lweighthis) VALUES "
         "  (1, 100, 1, 11, 1, 100, 1, 1, 100);",
     0,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "1", "150.00", "50.00", "1"}},
     {{"11", "150.00", "0.00"}}},
    {"0.3 of 101: main 70.7, supplementary 30.3 into the load serving the pen",
     mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) VALUES (11, 1, 1, 1, 1, 2, "
         "101, 0.3);",
     1,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "0", "30.30", "30.30", "1"}, {"1", "11", "1", "70.70", "70.70", "1"}},
     {{"11", "70.70", "30.30"}}},
    {"a supplementary part of a pen no load serves stays open",
     mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) VALUES "
         "  (11, 1, 1, 1, 1, 0, 100, 0), (21, 1, 2, 1, 1, 2, 50, 1);",
     1,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "1", "100.00", "100.00", "1"}},
     {{"11", "100.00", "0.00"}, {"21", "0.00", "0.00"}}},
    {"a shift without a label shows the formula name; order numbers follow the shift's loads",
     "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (1, 1, 'A', 500, 1, 1);"
     "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '5');"
     "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (15, 1, 1, 5, 1, 100);"
     "INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, times, ftid, ftname, maxweight) VALUES "
     "  (100, 1, 1, 'A', 7, 5, 2, 'Top', 500);",
     1,
     {{"5", "2", "A", "Milk", "500.00", "Milk"}, {"5", "7", "A", "Top", "500.00", ""}},
     {{"2", "15", "1", "100.00", "100.00", "1"}},
     {{"15", "100.00", "0.00"}}},
    {"no shifts option: no loads, the answer is still true",
     "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (1, 1, 'A', 500, 1, 1);"
     "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 100);",
     1,
     {},
     {},
     {{"11", "0.00", "0.00"}}},
    {"no mixer in service with a capacity: no loads",
     "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES "
     "  (1, 1, 'A', 500, 1, 0), (2, 1, 'B', 0, 1, 1), (3, 1, 'C', 500, 4, 1);"
     "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '1');"
     "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 100);",
     1,
     {},
     {},
     {{"11", "0.00", "0.00"}}},
    {"demand 200 fits the free 300 of an existing load: no new load",
     mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight, ptuse) VALUES "
         "  (11, 1, 1, 1, 1, 200, 200), (21, 1, 2, 1, 1, 200, 0);"
         "INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, display) "
         "VALUES "
         "  (100, 1, 1, 'A', 1, 1, 1, 1, 'Milk', 500, 'Milk第一班');"
         "INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight, sort, tmrid, lweighthis) VALUES "
         "  (1, 100, 1, 11, 1, 200, 1, 1, 200);",
     0,
     {{"1", "1", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "1", "200.00", "200.00", "1"}, {"1", "21", "1", "200.00", "200.00", "2"}},
     {{"11", "200.00", "0.00"}, {"21", "200.00", "0.00"}}},
    // Formulas F1 (1), S (2, a top-up) and F2 (3); mixer A of 500. Pen 1 is fed
    // (F1, S): 1000 at 0.5, so 500 main and 500 top-up; pen 2 (F2, S): 100 at
    // 0.5, 50 and 50. Each top-up is credited to its pen's own main formula:
    // F1 needs 500 + 500 = 1000, two loads; F2 needs 50 + 50 = 100, one load.
    // Load 1 takes pen 1's main 500; load 2, of F1's group that serves pen 1,
    // its top-up 500; load 3 pen 2's 50 and 50. Credited to whichever main
    // formula the database picked, pen 1's top-up could count for F2: one F1
    // load full of the main part, pen 1's top-up left open, an F2 load empty.
    {"a top-up shared by two main formulas counts for each pen's own",
     "DELETE FROM feedp; DELETE FROM feedtemplet;"
     "INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid) VALUES "
     "  (1, 1, 'F1', '#f00', 1), (2, 1, 'S', '#999', 0), (3, 1, 'F2', '#0f0', 1);"
     "INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid) VALUES (1, 1, 'P1', 1, 2), (1, 2, 'P2', 3, 2);" +
         mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) VALUES "
         "  (11, 1, 1, 1, 1, 2, 1000, 0.5), (21, 1, 2, 1, 3, 2, 100, 0.5);",
     1,
     {{"1", "1", "A", "F1", "500.00", "F1第一班"},
      {"1", "2", "A", "F1", "500.00", "F1第一班"},
      {"1", "3", "A", "F2", "500.00", "F2第一班"}},
     {{"1", "11", "1", "500.00", "500.00", "1"},
      {"2", "11", "0", "500.00", "500.00", "1"},
      {"3", "21", "0", "50.00", "50.00", "2"},
      {"3", "21", "1", "50.00", "50.00", "2"}},
     {{"11", "500.00", "500.00"}, {"21", "50.00", "50.00"}}},
    // Pen 1's main part of 300 fills load 100 (of 300); its top-up of 300 is open.
    // Pen 3 needs 100 of Milk. Milk needs 100 + 300 = 400: one new load of
    // 500, which takes pen 3's 100. Only it has room, and it serves pen 3,
    // not pen 1: pen 1's top-up stays open although the load has 400 free.
    {"a top-up whose pen no load with room serves stays open",
     mixerA + oneShift +
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse) VALUES "
         "  (11, 1, 1, 1, 1, 2, 600, 0.5, 300), (31, 1, 3, 1, 1, 0, 100, 0, 0);"
         "INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, display) "
         "VALUES (100, 1, 1, 'A', 1, 1, 1, 1, 'Milk', 300, 'Milk第一班');"
         "INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight, sort, tmrid, lweighthis) VALUES "
         "  (1, 100, 1, 11, 1, 300, 1, 1, 300);",
     0,
     {{"1", "1", "A", "Milk", "300.00", "Milk第一班"}, {"1", "2", "A", "Milk", "500.00", "Milk第一班"}},
     {{"1", "11", "1", "300.00", "300.00", "1"}, {"2", "31", "1", "100.00", "100.00", "3"}},
     {{"11", "300.00", "0.00"}, {"31", "100.00", "0.00"}}},
    // In doubles 3000 - 2597.51 leaves a crumb of about 2e-13: an empty extra load.
    {"an exact fit leaves no crumb of capacity",
     "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (1, 1, 'A', 3000, 1, 1);"
     "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (1, 'times', '1');"
     "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight, ptuse) VALUES "
     "  (11, 1, 1, 1, 1, 2597.51, 2597.51), (21, 1, 2, 1, 1, 402.49, 0);"
     "INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, display) VALUES "
     "  (100, 1, 1, 'A', 1, 1, 1, 1, 'Milk', 3000, 'Milk第一班');"
     "INSERT INTO lpplandtl1 (pastureid, lppid, barid, fpdid, fttype, lweight, sort, tmrid, lweighthis) VALUES "
     "  (1, 100, 1, 11, 1, 2597.51, 1, 1, 2597.51);",
     0,
     {{"1", "1", "A", "Milk", "3000.00", "Milk第一班"}},
     {{"1", "11", "1", "2597.51", "2597.51", "1"}, {"1", "21", "1", "402.49", "402.49", "2"}},
     {{"11", "2597.51", "0.00"}, {"21", "402.49", "0.00"}}},
};

// The expected tables are compared in full, so an extra load or line fails a case just as a
// missing one does.
TEST_F(Generation, CreatesLoadsAndSpreadsTheDemand) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetFarm();
    sql(c.farm);
    // Generation also answers true when it creates nothing, as in the cases without shifts or
    // usable mixers.
    EXPECT_EQ(generate(c.type), succeeded);
    // New loads are made only for main demand that existing loads cannot hold. With 200 of 500
    // taken, a further 200 fits into the free 300 and no load is added. A purely supplementary
    // demand, like the 50 of pen 2 at rate 1, creates no load either.
    EXPECT_EQ(loads(), c.loads);
    // Pens fill a load in turn: of 300 + 300 into 500, the first pen gets 300 and the second 200,
    // with its last 100 on the next load. In the top-up case 150 - 100 = 50 is open, so the
    // existing line grows to 150 while lweighthis holds only the 50 added by this run.
    EXPECT_EQ(lines(), c.lines);
    // The two amounts split the demand by rate: 101 at 0.3 gives 30.30 supplementary and 70.70
    // main. Demand that found no load stays at 0.00.
    EXPECT_EQ(used(), c.used);
  }
}

TEST_F(Generation, FullRegenerationRefillsTheSameLoads) {
  resetFarm();
  sql(mixerA + oneShift +
      "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 300), (21, 1, 2, 1, 1, "
      "300);");
  ASSERT_EQ(generate(1), succeeded);
  sql("UPDATE lpplan SET sel = 0");
  const Rows before = lines();
  EXPECT_EQ(generate(1), succeeded);
  EXPECT_EQ(lines(), before);
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(sel) FROM lpplan"), (Rows{{"2", "1"}}));
  EXPECT_EQ(used(), (Rows{{"11", "300.00", "0.00"}, {"21", "300.00", "0.00"}}));
  // Incremental generation with nothing open changes nothing.
  EXPECT_EQ(generate(0), succeeded);
  EXPECT_EQ(lines(), before);
}

// A main formula is planned into the main part whatever its type says. Pen 1
// needs 400 of Milk at 0.25: 300 main, 100 top-up, one load of 500 holding
// both. Run again on the unchanged farm, nothing is open and nothing is added
// (with the type as the part, 300 went to the top-up's used amount or to
// none, and each run planned the main part again: 300, 600, 900).
TEST_F(Generation, AMainFormulaOfAnyTypeClosesItsMainPart) {
  for (const char* type : {"0", "2", "NULL"}) {
    SCOPED_TRACE(type);
    resetFarm();
    sql(std::string("UPDATE feedtemplet SET fttypeid = ") + type + " WHERE id = 1;" + mixerA + oneShift +
        "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) VALUES "
        "  (11, 1, 1, 1, 1, 2, 400, 0.25);");
    const Rows planned{{"1", "11", "0", "100.00", "100.00", "1"}, {"1", "11", "1", "300.00", "300.00", "1"}};
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(generate(0), succeeded);
      EXPECT_EQ(loads().size(), 1u);
      EXPECT_EQ(lines(), planned);
      EXPECT_EQ(used(), (Rows{{"11", "300.00", "100.00"}}));
    }
    // The main line carries the main part: deleting it gives its 300 back to
    // ptuse, restoring it takes them again.
    const Rows line = rows("SELECT id, lppid FROM lpplandtl1 WHERE fttype = 1");
    ASSERT_EQ(line.size(), 1u);
    const json del = json::array(
        {{{"PastureId", "1"}, {"LpplandtlId", line[0][0]}, {"FtType", "1"}, {"Lweight", "300"}, {"FpdId", "11"}}});
    EXPECT_EQ(server().post(std::string("/authdata/lpplandtl/") + "del", del, AppServer::token("planner")), succeeded);
    EXPECT_EQ(used(), (Rows{{"11", "0.00", "100.00"}}));
    const json restore = {{"old",
                           {{{"Pastureid", "1"},
                             {"Lppid", line[0][1]},
                             {"Barid", "1"},
                             {"Fpdid", "11"},
                             {"Fttype", "1"},
                             {"Lweight", "300"}}}},
                          {"new", json::array()}};
    EXPECT_EQ(server().post(std::string("/authdata/lpplandtl/") + "restore", restore, AppServer::token("planner")),
              succeeded);
    EXPECT_EQ(used(), (Rows{{"11", "300.00", "100.00"}}));
    EXPECT_EQ(generate(0), succeeded);
    EXPECT_EQ(used(), (Rows{{"11", "300.00", "100.00"}}));
  }
}

// A statement failing halfway through the distribution leaves lines and used
// amounts exactly as they were.
TEST_F(Generation, AFailingDistributionChangesNothing) {
  resetFarm();
  sql(mixerA + oneShift +
      "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) VALUES "
      "  (11, 1, 1, 1, 1, 2, 300, 0.1), (21, 1, 2, 1, 1, 0, 300, 0);");
  // A successful run comes first, so that there are lines and used amounts for the failing run to
  // lose.
  ASSERT_EQ(generate(1), succeeded);
  // Takes every column, ids included, so lines that were deleted and written again with equal
  // weights would still count as a change.
  const auto everything = [] {
    return std::vector<Rows>{rows("SELECT * FROM lpplandtl1 ORDER BY id"), rows("SELECT * FROM fpdetail ORDER BY id"),
                             rows("SELECT * FROM lpplan ORDER BY id")};
  };
  const auto before = everything();
  // Refuses only lines for pen detail 21, so the line for detail 11 can already be written when
  // the error comes. The DELIMITER lines keep the semicolon inside the trigger body from ending
  // the statement.
  sql("DELIMITER //\nCREATE TRIGGER refuse_second BEFORE INSERT ON lpplandtl1 FOR EACH ROW "
      "IF NEW.fpdid = 21 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF //\nDELIMITER ;");
  EXPECT_EQ(generate(1), failed);
  EXPECT_EQ(everything(), before);
  // resetFarm() deletes rows but not triggers, so this one would break later tests. The checks
  // above are EXPECTs, which let the test go on to this line even when they fail.
  sql("DROP TRIGGER refuse_second");
}

// Two generations of one pasture never run together: the second waits, then gives up clearly.
TEST_F(Generation, OneGenerationPerPastureAtATime) {
  resetFarm();
  sql(mixerA + oneShift +
      "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 100);");
  // Another server's generation holding the pasture's lease.
  sql("INSERT INTO lease (name, holder, expiry) VALUES ('tmrd.autogeneration.1', 'other-server#1', "
      "NOW(6) + INTERVAL 1 HOUR)");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(generate(1), (json{{"code", 200}, {"data", "该牧场正在生成计划,请稍后再试"}, {"msg", "fail"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));  // waited PlanLockWait
  EXPECT_EQ(loads(), Rows{});
  sql("DELETE FROM lease WHERE holder = 'other-server#1'");  // the other generation ends
  EXPECT_EQ(generate(1), succeeded);
  EXPECT_EQ(testing_support::textRows(context().pool, "SELECT COUNT(*) FROM lease")[0][0], "0");  // let go
  EXPECT_EQ(loads().size(), 1u);
}

// Pasture p with 150 pens in two shifts, each pen fed a main formula and a
// top-up, and two mixers: a farm large enough that two generations write the
// same tables at once.
std::string largePasture(int p) {
  const std::string id = std::to_string(p);
  return "SET SESSION max_recursive_iterations = 1000;"
         "INSERT INTO feedtemplet (id, pastureid, tname, tcolor, fttypeid) VALUES (" +
         id + "01, " + id + ", 'Milk', '#f00', 1), (" + id + "02, " + id +
         ", 'Top', '#999', 0);"
         "INSERT INTO tmr (id, pastureid, tname, maxstirfeed, tclassid, enable) VALUES (" +
         id + "01, " + id + ", 'A', 3000, 1, 1), (" + id + "02, " + id +
         ", 'B', 2000, 2, 1);"
         "INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES (" +
         id +
         ", 'times', '2');"
         "INSERT INTO bar (id, pastureid, bname) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
         "WHERE i < 150) SELECT " +
         id + "000 + i, " + id +
         ", CONCAT('P', i) FROM n;"
         "INSERT INTO feedp (pastureid, barid, barname, ftid, ptsfid) SELECT pastureid, id, bname, " +
         id + "01, " + id + "02 FROM bar WHERE pastureid = " + id +
         ";"
         "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate) "
         "SELECT b.id * 10 + t.times, b.pastureid, b.id, t.times, " +
         id + "01, " + id +
         "02, "
         "300 + (b.id % 7) * 50, 0.1 FROM bar b CROSS JOIN (SELECT 1 times UNION ALL SELECT 2) t WHERE b.pastureid = " +
         id + ";";
}

// Regenerating two pastures at the same time: neither ever fails for the other.
TEST_F(Generation, PasturesGenerateAtTheSameTime) {
  resetFarm();
  sql(largePasture(2) + largePasture(3));
  const auto regenerate = [](int pasture, std::vector<json>& answers) {
    for (int round = 0; round < 12; ++round) {
      answers.push_back(Generation::server().post("/authdata/autogeneration",
                                                  {{"pastureid", std::to_string(pasture)}, {"type", 1}},
                                                  AppServer::token("planner")));
    }
  };
  std::vector<json> second, third;
  std::thread other(regenerate, 2, std::ref(second));
  regenerate(3, third);
  other.join();
  for (const auto* answers : {&second, &third}) {
    for (const json& answer : *answers) EXPECT_EQ(answer, succeeded);
  }
  // Every pen's demand is planned, in both pastures.
  EXPECT_EQ(rows("SELECT pastureid, COUNT(*) FROM fpdetail WHERE ptuse + ptsuse < weight GROUP BY pastureid"), Rows{});
  sql("DELETE FROM lpplan WHERE pastureid IN (2, 3); DELETE FROM lpplandtl1 WHERE pastureid IN (2, 3);");
}

TEST_F(Generation, ABodyWithoutAPastureGeneratesNothing) {
  resetFarm();
  sql(mixerA + oneShift +
      "INSERT INTO fpdetail (id, pastureid, barid, times, ptid, weight) VALUES (11, 1, 1, 1, 1, 100);");
  // An empty body, JSON that is not an object, a pasture without any data, and text that is not
  // JSON at all.
  for (const char* body : {"", "[1]", "{\"pastureid\": 99}", "not json"}) {
    SCOPED_TRACE(body);
    // Sends the text exactly as written; the JSON helper used by generate() could not produce a
    // malformed body.
    const json answer = app->postRaw("/authdata/autogeneration", body, AppServer::token("planner"));
    EXPECT_EQ(answer["code"], 200);
    EXPECT_EQ(loads(), Rows{});
    // The pen's demand is still fully open, so a later valid request can place all of it.
    EXPECT_EQ(used(), (Rows{{"11", "0.00", "0.00"}}));
  }
}

}  // namespace
