// Hand edits of plan lines on a real database: listing, deleting and
// replacing lines, with the pen details' used amounts following in the same
// transaction, for the standing plan and for single days.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using Rows = std::vector<std::vector<std::string>>;

// Fixture that keeps one app server and database for the whole suite and refills the four plan
// tables before each test. The tests post edits over HTTP and then read the tables directly, so
// they check both the answer and the rows behind it. SetUp resets rows only: a test that alters a
// column or adds a trigger has to undo that itself, or the following tests run against the changed
// schema.
class Lines : public testing_support::AppSuite {
 public:
  // Public because the free function post() below needs the running server and is no member of the
  // fixture.
  static AppServer& server() { return *app; }

 protected:
  // Runs once for the suite, so the formulas, pens and mixer are shared by all tests and are not
  // refilled between them.
  static void SetUpTestSuite() { start("plans_lines", farm); }
  // The script begins by emptying the tables it fills, so it can run any number of times. The
  // table-driven tests call it by hand before each case, since every case counts from the same
  // starting amounts.
  void SetUp() override { server().database().sql(plan); }

  // Formulas, pens and a mixer for the listings.
  static constexpr const char* farm = R"sql(
INSERT INTO feedtemplet (id, pastureid, tname, tcolor) VALUES (7, 1, 'Milk', '#f00'), (8, 1, 'Dry', '#0f0'), (9, 1, 'Top', '#00f');
INSERT INTO bar (id, pastureid, bname) VALUES (1, 1, 'P1'), (2, 1, 'P2');
INSERT INTO tmr (id, pastureid, tname, eqcode, tcolor, maxstirfeed) VALUES (1, 1, 'Mixer A', 'T-01', '#123', 500);
)sql";

  // The same lines in the standing plan and, on 2026-01-05, in the day plan:
  // 1-3 visible lines of load 100, 4 without a pen detail, 5 of weight 0,
  // 6 of pasture 2. The day plan also has line 7 on 2026-01-06, and every
  // day pen detail of pasture 1 exists on both dates.
  static constexpr const char* plan = R"sql(
DELETE FROM lpplandtl1; DELETE FROM lpplandtl1date; DELETE FROM fpdetail; DELETE FROM fpdetaildate;
INSERT INTO fpdetail (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio) VALUES
  (11, 1, 1, 1, 7, 9, 100, 0.2, 20, 10, 40, 0.5), (12, 1, 2, 1, 8, 0, 50, 0, 50, 0, 20, 0),
  (21, 2, 1, 1, 7, 0, 100, 0, 20, 0, 0, 0);
INSERT INTO fpdetaildate (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio, date)
  SELECT id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio, '2026-01-05' FROM fpdetail;
INSERT INTO fpdetaildate (id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio, date)
  SELECT id, pastureid, barid, times, ptid, ptsid, weight, ptsrate, ptuse, ptsuse, cowcount, ccountradio, '2026-01-06' FROM fpdetail
  WHERE pastureid = 1;
INSERT INTO lpplandtl1 (id, pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, background) VALUES
  (1, 1, 100, 1, 'P1', 11, 1, 20, 3, 1, 'Mixer A', 0.5, '#f00'),
  (2, 1, 100, 1, 'P1', 11, 0, 10, 1, 1, 'Mixer A', 0.5, 'stored'),
  (3, 1, 100, 2, 'P2', 12, 1, 50, 2, 1, 'Mixer A', 0, '#0f0'),
  (4, 1, 100, 2, 'P2', 99, 1, 5, 4, 1, 'Mixer A', 0, ''),
  (5, 1, 101, 2, 'P2', 12, 1, 0, 1, 1, 'Mixer A', 0, ''),
  (6, 2, 900, 1, 'P1', 21, 1, 20, 1, 1, 'Mixer A', 0, '');
INSERT INTO lpplandtl1date (id, pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, background, date)
  SELECT id, pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, background, '2026-01-05'
  FROM lpplandtl1;
INSERT INTO lpplandtl1date (id, pastureid, lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, background, date) VALUES
  (7, 1, 100, 1, 'P1', 11, 1, 20, 5, 1, 'Mixer A', 0.5, '#f00', '2026-01-06');
)sql";
};

// Reads straight from the database, bypassing the routes under test. Values come back as text, so
// expected amounts must carry the column's decimals, as in "20.00".
Rows rows(const std::string& sql) { return testing_support::textRows(Lines::context().pool, sql); }

// Status and body together, so that a single EXPECT_EQ covers both and a mismatch prints both.
struct Answer {
  int status;
  json body;
  bool operator==(const Answer&) const = default;
};
// GoogleTest finds this by argument-dependent lookup. It has to stay in the namespace of Answer,
// or failures print the raw bytes of the struct.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.status << " " << a.body.dump(); }

// Sends the body exactly as given, as the user "planner". A missing answer throws and so fails the
// test, while an answer that isn't JSON is parsed without exceptions into a discarded value, which
// equals no expected body and still lets the status be shown.
Answer post(const std::string& path, const std::string& body) {
  auto c = Lines::server().client();
  auto res = c.Post("/authdata/lpplandtl" + path, httplib::Headers{{"token", AppServer::token("planner")}}, body,
                    "application/json");
  if (!res) throw std::runtime_error("no answer from " + path);
  return {res->status, json::parse(res->body, nullptr, false)};
}
Answer post(const std::string& path, const json& body) { return post(path, body.dump()); }

// What an edit answers on success, even when it matched no line: an unknown id or an empty list
// gets this too. Whether anything changed must be read from the tables.
const Answer done{200, {{"code", 200}, {"data", true}, {"msg", "ok"}}};
// The edit was decoded but failed while being carried out; the error text arrives in data with
// HTTP status 500.
Answer failed(const std::string& error) { return {500, {{"code", 500}, {"data", error}, {"msg", "fail"}}}; }
// The body could not be decoded into the request's type. The tests expect no row to be changed in
// this case.
Answer refused(const std::string& error) { return {400, {{"code", 400}, {"data", error}, {"msg", "请求参数错误"}}}; }

// The standing plan or the day plan: where its routes and rows are.
struct Plan {
  const char* name;
  const char* route;  // "" or "/day"
  // Table name, joined into the SQL text of the helpers and tests.
  const char* lines;
  const char* used;       // the pen details an edit may change: all of the standing plan, 2026-01-05 of the day plan
  const char* untouched;  // pen details no edit of the test cases may change: the other plan's, other dates'
};
// The whole day table counts as untouched here, so an edit of the standing plan that leaks into
// any date is noticed.
const Plan standing{"standing", "", "lpplandtl1", "SELECT id, ptuse, ptsuse FROM fpdetail ORDER BY id",
                    "SELECT id, date, ptuse, ptsuse FROM fpdetaildate ORDER BY id, date"};
// The word 'standing' fills the date column for the rows of fpdetail, which gives both halves of
// the UNION the same columns. ORDER BY 2, 1 sorts the combined result by date and then id, so two
// snapshots can be compared row by row.
const Plan day{"day", "/day", "lpplandtl1date",
               "SELECT id, ptuse, ptsuse FROM fpdetaildate WHERE date = '2026-01-05' ORDER BY id",
               "SELECT id, date, ptuse, ptsuse FROM fpdetaildate WHERE date <> '2026-01-05' UNION ALL "
               "SELECT id, 'standing', ptuse, ptsuse FROM fpdetail ORDER BY 2, 1"};
const Plan plans[] = {standing, day};

// Compares the text of the names. Addresses would not do, because plans[] holds copies of standing
// and day.
bool operator==(const Plan& a, const Plan& b) { return std::string(a.name) == b.name; }

Rows lineIds(const Plan& p) { return rows(std::string("SELECT id FROM ") + p.lines + " ORDER BY id"); }
// Filters the ids that are in the table now, so it must be called before the edit to give the ids
// expected after it. For the standing plan without "1" that is 2, 3, 4, 5, 6; the day plan keeps 7
// as well.
Rows lineIdsWithout(const Plan& p, std::vector<std::string> gone) {
  Rows out;
  for (auto& row : lineIds(p)) {
    if (std::find(gone.begin(), gone.end(), row[0]) == gone.end()) out.push_back(row);
  }
  return out;
}
// Every column of every row of the tables an edit writes.
Rows everything(const Plan& p) {
  // The fixed order makes two snapshots comparable. Only the given plan's tables are read, so a
  // test that cares about both plans takes two snapshots.
  Rows all = rows(std::string("SELECT * FROM ") + p.lines + " ORDER BY id");
  // Day pen details need the date as a second sort key, since the same id exists on both dates.
  for (auto& row :
       rows(p == standing ? "SELECT * FROM fpdetail ORDER BY id" : "SELECT * FROM fpdetaildate ORDER BY id, date")) {
    all.push_back(row);
  }
  return all;
}

// Id, ptuse and ptsuse of the pen details as SetUp leaves them. They hold for the standing plan
// and for 2026-01-05 alike, because the day rows are copied from the standing ones; the cases
// reuse the rows that an edit should leave alone.
const Rows baseUsed = {{"11", "20.00", "10.00"}, {"12", "50.00", "0.00"}, {"21", "20.00", "0.00"}};

json del(const char* id, const char* part, const char* weight, const char* fpdid, const char* pasture = "1") {
  return {{"PastureId", pasture}, {"LpplandtlId", id}, {"FtType", part}, {"Lweight", weight}, {"FpdId", fpdid}};
}

// ---- listing -------------------------------------------------------------------------------

json listed(const char* id, const char* weight, const char* sort, const char* bar, const char* fpdid, const char* barid,
            const char* background, const char* part, const char* ptid, const char* ptsid, const char* cowcount,
            const char* ccountradio, const char* lppid = "100") {
  // The line's weight is expected twice, as lweight and as weight. The mixer's name is its eqcode
  // "T-01" and not the 'Mixer A' stored with the line, and tbackground is the mixer's own colour.
  return {{"lppid", lppid},
          {"lweight", weight},
          {"weight", weight},
          {"sort", sort},
          {"barname", bar},
          {"fpdid", fpdid},
          {"barid", barid},
          {"id", id},
          {"pastureid", "1"},
          {"background", background},
          {"fttype", part},
          {"tmrid", "1"},
          {"tmrname", "T-01"},
          {"tbackground", "#123"},
          {"ptid", ptid},
          {"ptsid", ptsid},
          {"times", "1"},
          {"cowcount", cowcount},
          {"ccountradio", ccountradio}};
}
// Load 100's visible lines by their order number, every value as text, the
// colour that of the part's formula.
const json line2 = listed("2", "10.00", "1", "P1", "11", "1", "#00f", "0", "7", "9", "40", "0.5000");
const json line3 = listed("3", "50.00", "2", "P2", "12", "2", "#0f0", "1", "8", "0", "20", "0.0000");
const json line1 = listed("1", "20.00", "3", "P1", "11", "1", "#f00", "1", "7", "9", "40", "0.5000");
const json line7 = listed("7", "20.00", "5", "P1", "11", "1", "#f00", "1", "7", "9", "40", "0.5000");

TEST_F(Lines, ListingShowsTheVisibleLinesOfOneLoad) {
  const json ok = {{"code", 200}, {"msg", "ok"}};
  // Load and pasture ids are accepted as text and as numbers. A listing without lines is expected
  // to give null as data, not an empty array.
  const struct {
    const char* route;
    json parammaps;
    json data;
  } cases[] = {
      {"", {{"id", "100"}, {"pastureid", "1"}}, json::array({line2, line3, line1})},
      {"", {{"id", 100}, {"pastureid", 1}}, json::array({line2, line3, line1})},
      {"", {{"id", "101"}, {"pastureid", "1"}}, nullptr},  // its only line weighs 0
      {"", {{"id", "900"}, {"pastureid", "1"}}, nullptr},  // another pasture's load
      // A day load's lines of every date, or of the date asked for.
      {"/day", {{"id", "100"}, {"pastureid", "1"}}, json::array({line2, line3, line1, line7})},
      {"/day", {{"id", "100"}, {"pastureid", "1"}, {"date", "2026-01-06"}}, json::array({line7})},
      {"/day", {{"id", "100"}, {"pastureid", "1"}, {"date", "2026-01-05"}}, json::array({line2, line3, line1})},
      {"/day", {{"id", "100"}, {"pastureid", "1"}, {"date", "2026-01-07"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.parammaps.dump());
    json expected = ok;
    expected["data"] = c.data;
    EXPECT_EQ(post(c.route, json{{"parammaps", c.parammaps}}), (Answer{200, expected}));
  }
}

// Unlike the edits, a listing that fails still answers status 200 and code 200; only msg "fail"
// and the error text in data tell it from a success.
TEST_F(Lines, FailingListingAnswersTheError) {
  server().database().sql("ALTER TABLE lpplandtl1 CHANGE tmrname tmrname_off VARCHAR(50) NULL");
  const Answer answer = post("", json{{"parammaps", {{"id", "100"}, {"pastureid", "1"}}}});
  // Renamed back before the checks, because get<std::string>() below throws if data isn't text and
  // would leave the column renamed for later tests.
  server().database().sql("ALTER TABLE lpplandtl1 CHANGE tmrname_off tmrname VARCHAR(50) NULL");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["code"], 200);
  EXPECT_EQ(answer.body["msg"], "fail");
  // Only the start of the database's message is compared; the wording after "in " is left open.
  EXPECT_TRUE(answer.body["data"].get<std::string>().starts_with("Unknown column 'lpplandtl1.tmrname' in "))
      << answer.body;
}

// ---- deleting ------------------------------------------------------------------------------

TEST_F(Lines, DeletingGivesTheSentWeightBackToThePart) {
  const struct {
    const char* name;
    // Held as ready text so that a case can send a body of the wrong shape or keys in unusual
    // case.
    std::string body;
    Answer answer;
    // Ids that must disappear. Empty means that every line stays, which applies to refused and
    // failed requests and also to successful ones that match nothing.
    std::vector<std::string> gone;
    Rows used;
  } cases[] = {
      {"main part",
       json::array({del("1", "1", "12.5", "11")}).dump(),
       done,
       {"1"},
       {{"11", "7.50", "10.00"}, baseUsed[1], baseUsed[2]}},
      {"supplementary part",
       json::array({del("2", "0", "4", "11")}).dump(),
       done,
       {"2"},
       {{"11", "20.00", "6.00"}, baseUsed[1], baseUsed[2]}},
      {"keys in any case",
       R"([{"pastureid":"1","LPPLANDTLID":"1","fttype":"1","lweight":"12.5","fpdId":"11"}])",
       done,
       {"1"},
       {{"11", "7.50", "10.00"}, baseUsed[1], baseUsed[2]}},
      {"empty weight adds 0", json::array({del("1", "1", "", "11")}).dump(), done, {"1"}, baseUsed},
      {"missing weight adds 0",
       R"([{"PastureId":"1","LpplandtlId":"1","FtType":"1","FpdId":"11"}])",
       done,
       {"1"},
       baseUsed},
      {"used amount stops at 0",
       json::array({del("1", "1", "30", "11")}).dump(),
       done,
       {"1"},
       {{"11", "0.00", "10.00"}, baseUsed[1], baseUsed[2]}},
      {"part 2 changes no used amount", json::array({del("1", "2", "12.5", "11")}).dump(), done, {"1"}, baseUsed},
      {"empty part changes no used amount", json::array({del("1", "", "12.5", "11")}).dump(), done, {"1"}, baseUsed},
      {"several lines",
       json::array({del("1", "1", "20", "11"), del("3", "1", "50", "12")}).dump(),
       done,
       {"1", "3"},
       {{"11", "0.00", "10.00"}, {"12", "0.00", "0.00"}, baseUsed[2]}},
      {"a line deleted twice gives its weight back once",
       json::array({del("1", "1", "5", "11"), del("1", "1", "5", "11")}).dump(),
       done,
       {"1"},
       {{"11", "15.00", "10.00"}, baseUsed[1], baseUsed[2]}},
      {"unknown line", json::array({del("999", "1", "5", "11")}).dump(), done, {}, baseUsed},
      {"line of another pasture", json::array({del("1", "1", "5", "11", "2")}).dump(), done, {}, baseUsed},
      {"no lines", "[]", done, {}, baseUsed},
      {"weight as a number",
       R"([{"PastureId":"1","LpplandtlId":"1","FtType":"1","Lweight":5,"FpdId":"11"}])",
       refused("json: cannot unmarshal number into field ReqDelLpplandtl.Lweight of type string"),
       {},
       baseUsed},
      {"not an array",
       del("1", "1", "5", "11").dump(),
       refused("json: cannot unmarshal object into value of type []ReqDelLpplandtl"),
       {},
       baseUsed},
      {"element not an object",
       R"(["1"])",
       refused("json: cannot unmarshal string into value of type ReqDelLpplandtl"),
       {},
       baseUsed},
      // The first line's delete and used amount are rolled back.
      {"weight not a number",
       json::array({del("1", "1", "5", "11"), del("3", "1", "abc", "12")}).dump(),
       failed("invalid weight \"abc\""),
       {},
       baseUsed},
  };
  // One table of cases serves both plans, since the day plan's rows of 2026-01-05 start out equal
  // to the standing ones.
  for (const Plan& p : plans) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      SetUp();
      // Both are read before the request, as they describe what has to be left afterwards.
      const Rows ids = lineIdsWithout(p, c.gone), untouched = rows(p.untouched);
      EXPECT_EQ(post(std::string("/del") + p.route, c.body), c.answer);
      EXPECT_EQ(lineIds(p), ids);
      EXPECT_EQ(rows(p.used), c.used);
      EXPECT_EQ(rows(p.untouched), untouched);
    }
  }
}

TEST_F(Lines, DeletingADayLineChangesThePenDetailOfItsOwnDate) {
  EXPECT_EQ(post("/del/day", json::array({del("7", "1", "8", "11")})), done);
  EXPECT_EQ(rows("SELECT id, date, ptuse FROM fpdetaildate WHERE id = 11 ORDER BY date"),
            (Rows{{"11", "2026-01-05", "20.00"}, {"11", "2026-01-06", "12.00"}}));
  // The standing pen detail of the same id is not the day's.
  EXPECT_EQ(rows("SELECT ptuse FROM fpdetail WHERE id = 11"), (Rows{{"20.00"}}));
}

TEST_F(Lines, MalformedBodiesAreRefused) {
  // Taken once for all four routes: none of them may write, so the state after the last must still
  // equal this one.
  const Rows before[] = {everything(standing), everything(day)};
  for (const char* route : {"/del", "/del/day", "/restore", "/restore/day"}) {
    SCOPED_TRACE(route);
    // The std::string is needed: a bare literal converts equally well to std::string and to json,
    // which makes the call to post() ambiguous.
    const Answer answer = post(route, std::string("[{"));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["code"], 400);
    EXPECT_EQ(answer.body["msg"], "请求参数错误");
    EXPECT_TRUE(answer.body["data"].is_string());
  }
  EXPECT_EQ(everything(standing), before[0]);
  EXPECT_EQ(everything(day), before[1]);
}

// ---- restoring ---------------------------------------------------------------------------

json restoredLine(const char* lppid, const char* fpdid, const char* part, const char* weight,
                  const char* date = "2026-01-05") {
  // A complete line to be inserted again. The amounts are sent short and read back with the
  // column's decimals, so "0.25" is expected as "0.2500". Date is sent to the standing plan too,
  // where no column is expected for it.
  return {{"Id", "1"},
          {"Pastureid", "1"},
          {"Lppid", lppid},
          {"Barid", "2"},
          {"Barname", "P2"},
          {"Fpdid", fpdid},
          {"Fttype", part},
          {"Lweight", weight},
          {"Sort", "3"},
          {"Tmrid", "1"},
          {"Tmrname", "Mixer A"},
          {"Background", "#0f0"},
          {"Ccountradio", "0.25"},
          {"Date", date}};
}
// A line to be removed by a restore. It names no load or date, only what is needed to find the
// line and take its weight off the pen detail.
json newLine(const char* id, const char* fpdid, const char* part, const char* weight) {
  return {{"Id", id}, {"Pastureid", "1"}, {"Fpdid", fpdid}, {"Fttype", part}, {"Lweight", weight}};
}

TEST_F(Lines, RestoringInsertsTheOldLinesAndRemovesTheNewOnes) {
  const struct {
    const char* name;
    json body;
    std::vector<std::string> gone;
    Rows added;  // lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, background
    Rows used;
  } cases[] = {
      // The line gets an id of its own, not the one sent.
      {"one old line",
       {{"old", {restoredLine("101", "12", "0", "7.5")}}, {"new", json::array()}},
       {},
       {{"101", "2", "P2", "12", "0", "7.50", "3", "1", "Mixer A", "0.2500", "#0f0"}},
       {baseUsed[0], {"12", "50.00", "7.50"}, baseUsed[2]}},
      {"weight moved to another load",
       {{"old", {restoredLine("101", "11", "1", "15")}}, {"new", {newLine("1", "11", "1", "20")}}},
       {"1"},
       {{"101", "2", "P2", "11", "1", "15.00", "3", "1", "Mixer A", "0.2500", "#0f0"}},
       {{"11", "15.00", "10.00"}, baseUsed[1], baseUsed[2]}},
      {"new lines only",
       {{"new", {newLine("2", "11", "0", "4"), newLine("3", "12", "1", "")}}},
       {"2", "3"},
       {},
       {{"11", "20.00", "6.00"}, baseUsed[1], baseUsed[2]}},
      // Empty numbers are written as 0; an empty part changes no used amount.
      {"empty fields",
       {{"old", json::array({json{{"Pastureid", "1"}, {"Lppid", "101"}, {"Fpdid", "12"}, {"Date", "2026-01-05"}}})}},
       {},
       {{"101", "0", "", "12", "0", "0.00", "0", "0", "", "0.0000", ""}},
       baseUsed},
      {"nothing", json::object(), {}, {}, baseUsed},
  };
  for (const Plan& p : plans) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      SetUp();
      const Rows ids = lineIdsWithout(p, c.gone), untouched = rows(p.untouched);
      // Highest id before the request. It separates the lines that were there from the inserted
      // ones, so the test needn't know which ids the new lines get.
      const std::string lastId = rows(std::string("SELECT MAX(id) FROM ") + p.lines)[0][0];
      EXPECT_EQ(post(std::string("/restore") + p.route, c.body), done);
      EXPECT_EQ(rows(std::string("SELECT id FROM ") + p.lines + " WHERE id <= " + lastId + " ORDER BY id"), ids);
      // Only the day table has a date column, so the column is selected and its value expected for
      // that plan alone.
      const std::string extra = p == day ? ", date" : "";
      Rows added = c.added;
      for (auto& row : added) {
        // The same date that restoredLine() sends by default and that the case with empty fields
        // spells out.
        if (p == day) row.push_back("2026-01-05");
      }
      EXPECT_EQ(rows("SELECT lppid, barid, barname, fpdid, fttype, lweight, sort, tmrid, tmrname, ccountradio, "
                     "background" +
                     extra + " FROM " + p.lines + " WHERE id > " + lastId + " ORDER BY id"),
                added);
      EXPECT_EQ(rows(p.used), c.used);
      EXPECT_EQ(rows(p.untouched), untouched);
    }
  }
}

TEST_F(Lines, RestoringADayLineUsesEachLinesOwnDate) {
  // The removed line is of 2026-01-06 whatever date is sent with it; the inserted one is of its Date.
  json removed = newLine("7", "11", "1", "20");
  removed["Date"] = "2026-01-05";
  EXPECT_EQ(post("/restore/day", json{{"old", {restoredLine("101", "11", "1", "5")}}, {"new", {removed}}}), done);
  // The inserted line adds 5 to the 20 of 2026-01-05, and the removed one takes 20 off 2026-01-06.
  // Had the sent date been used for the removal, 2026-01-05 would show 5.00 and 2026-01-06 would
  // still show 20.00.
  EXPECT_EQ(rows("SELECT id, date, ptuse FROM fpdetaildate WHERE id = 11 ORDER BY date"),
            (Rows{{"11", "2026-01-05", "25.00"}, {"11", "2026-01-06", "0.00"}}));
  EXPECT_EQ(rows("SELECT lppid, date, lweight FROM lpplandtl1date WHERE id >= 7 ORDER BY id"),
            (Rows{{"101", "2026-01-05", "5.00"}}));
}

TEST_F(Lines, RestoringThatFailsLeavesEverythingAsItWas) {
  // A trigger refuses day lines for pen P9; the standing plan refuses a
  // second line of load 100 for pen detail 12's main part.
  server().database().sql(R"sql(
DELIMITER //
CREATE TRIGGER refuse_p9 BEFORE INSERT ON lpplandtl1date FOR EACH ROW
BEGIN
  IF NEW.barname = 'P9' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'pen P9 takes no lines'; END IF;
END//
DELIMITER ;
)sql");
  json secondLine = restoredLine("100", "12", "1", "9");
  json refusedDay = restoredLine("101", "12", "1", "9");
  // The trigger looks at the pen's name alone; the rest of the line is acceptable.
  refusedDay["Barname"] = "P9";
  const struct {
    const Plan& plan;
    json second;
    Answer answer;
  } cases[] = {
      {standing, secondLine, failed("Duplicate entry '100-12-1' for key 'uk_lpplandtl1_line'")},
      {day, refusedDay, failed("pen P9 takes no lines")},
      {standing, restoredLine("101", "12", "1", "x9"), failed("invalid weight \"x9\"")},
      {day, restoredLine("101", "12", "1", "x9"), failed("invalid weight \"x9\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plan.name) + ": " + c.second.dump());
    SetUp();
    const Rows before = everything(c.plan);
    // Both removals and the first old line are valid, so only the second old line can make the
    // request fail. The snapshot then shows that none of the valid steps was kept.
    const json body = {{"new", {newLine("1", "11", "1", "20"), newLine("2", "11", "0", "10")}},
                       {"old", {restoredLine("101", "11", "0", "5"), c.second}}};
    EXPECT_EQ(post(std::string("/restore") + c.plan.route, body), c.answer);
    EXPECT_EQ(everything(c.plan), before);
  }
  // SetUp doesn't remove triggers, so this one would stay in force for later tests.
  server().database().sql("DROP TRIGGER refuse_p9");
}

// The last case has a valid line ahead of the undecodable one and still expects no change, so the
// whole body must be decoded before the first write. The error names the request type for a wrong
// outer shape and lpplandtl for a wrong field within a line.
TEST_F(Lines, RestoringWithUndecodableLinesChangesNothing) {
  const struct {
    json body;
    const char* error;
  } cases[] = {
      {json::array(), "json: cannot unmarshal array into value of type ReqRestoreLpplandtl"},
      {{{"old", "x"}}, "json: cannot unmarshal string into field ReqRestoreLpplandtl.old of type array"},
      {{{"old", json::array({json{{"Lweight", 5}}})}},
       "json: cannot unmarshal number into field lpplandtl.Lweight of type string"},
      {{{"old", json::array()}, {"new", {newLine("1", "11", "1", "20"), {{"Fttype", 1}}}}},
       "json: cannot unmarshal number into field lpplandtl.Fttype of type string"},
  };
  for (const Plan& p : plans) {
    // One snapshot serves all cases of a plan, without a refill in between, because no case may
    // change anything.
    const Rows before = everything(p);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.body.dump());
      EXPECT_EQ(post(std::string("/restore") + p.route, c.body), refused(c.error));
      EXPECT_EQ(everything(p), before);
    }
  }
}

TEST_F(Lines, DayDatesStoredAsTextMoveTheUsedAmountOfTheirDate) {
  // A farm's day tables may keep dates as the text the clients sent.
  server().database().sql(
      "ALTER TABLE lpplandtl1date MODIFY `date` VARCHAR(10) NOT NULL; ALTER TABLE fpdetaildate MODIFY `date` "
      "VARCHAR(10) NOT NULL; UPDATE lpplandtl1date SET `date` = '2026-1-5' WHERE `date` = '2026-01-05'; "
      "UPDATE fpdetaildate SET `date` = '2026-1-5' WHERE `date` = '2026-01-05'");
  // The line's date '2026-1-5' has to match its pen detail's as stored text: 20 - 12.5 leaves 7.50
  // in ptuse. The restore after it sends the same spelling and brings ptsuse from 10 to 14.00.
  EXPECT_EQ(post("/del/day", json::array({del("1", "1", "12.5", "11")})), done);
  EXPECT_EQ(post("/restore/day", json{{"old", {restoredLine("101", "11", "0", "4", "2026-1-5")}}}), done);
  // The dates sort as text here, so '2026-01-06' comes before '2026-1-5': the sixth character is 0
  // in one and 1 in the other.
  EXPECT_EQ(rows("SELECT id, date, ptuse, ptsuse FROM fpdetaildate WHERE id = 11 ORDER BY date"),
            (Rows{{"11", "2026-01-06", "20.00", "10.00"}, {"11", "2026-1-5", "7.50", "14.00"}}));
  // Back to real dates for the tests that follow, as SetUp refills the rows but leaves the column
  // types.
  server().database().sql(
      "ALTER TABLE lpplandtl1date MODIFY `date` DATE NOT NULL; ALTER TABLE fpdetaildate MODIFY `date` DATE NOT NULL");
}

TEST_F(Lines, StandingLinesRestoredRoundAfterRound) {
  // Delete a line and restore it, again and again: each round answers and
  // the used amount comes back to where it was.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    // ASSERT ends the test at the first bad round, since each round builds on the state left by
    // the one before.
    ASSERT_EQ(post("/del", json::array({del("3", "1", "50", "12")})), done);
    ASSERT_EQ(rows("SELECT ptuse FROM fpdetail WHERE id = 12"), (Rows{{"0.00"}}));
    json line = restoredLine("100", "12", "1", "50");
    // The standing plan has no dates, so a line without one must be restorable.
    line.erase("Date");
    ASSERT_EQ(post("/restore", json{{"old", {line}}}), done);
    ASSERT_EQ(rows("SELECT ptuse FROM fpdetail WHERE id = 12"), (Rows{{"50.00"}}));
    const Rows restored = rows("SELECT id FROM lpplandtl1 WHERE fpdid = 12 AND lppid = 100");
    ASSERT_EQ(restored.size(), 1u);
    // The restored line has an id of its own. Giving it id 3 again lets the next round's delete
    // find it.
    server().database().sql("UPDATE lpplandtl1 SET id = 3 WHERE id = " + restored[0][0]);
  }
}

}  // namespace
