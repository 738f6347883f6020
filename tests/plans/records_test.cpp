// Loads added by hand, re-attributed and renumbered.
#include <gtest/gtest.h>

#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using Rows = std::vector<std::vector<std::string>>;

// Fixture for the tests that post load records over HTTP and then read the tables back. The server
// accessor is public because the free helpers below, which are not members, reach the suite's
// server through the class.
class Records : public testing_support::AppSuite {
 public:
  static AppServer& server() { return *app; }

 protected:
  // One server and one database serve the whole suite, so what a test writes outlives it unless it
  // is cleared.
  static void SetUpTestSuite() { start("plans_records"); }
  // Both load tables are emptied before each test. The tests insert rows with fixed ids and
  // compare whole tables, so leftovers would collide with the inserts or show up in the results.
  void SetUp() override { server().database().sql("DELETE FROM lpplan; DELETE FROM lpplandate;"); }
};

// Gives every column as text, so expected values are written the way the database prints them: a
// capacity of 500.5 reads back as "500.50".
Rows rows(const std::string& sql) { return testing_support::textRows(Records::context().pool, sql); }

// The HTTP status and the parsed body are kept apart because refusals repeat the status as "code"
// inside the body, and the tests check both.
struct Answer {
  int status;
  json body;
};

// Sends the body as given, so malformed JSON can be posted too. The answer must itself be JSON,
// even for a refusal, or the parse throws and the test fails.
Answer post(const std::string& path, const std::string& body) {
  auto c = Records::server().client();
  auto res = c.Post(path, httplib::Headers{{"token", AppServer::token("planner")}}, body, "application/json");
  // Without a response there is nothing to dereference below; throwing ends the test with the path
  // in its message.
  if (!res) throw std::runtime_error("no answer from " + path);
  return {res->status, json::parse(res->body)};
}

// A valid record of shift 2 that tests copy and then alter. Its keys vary in case, its "sort" of
// 99 must lose to the number the server assigns, and its unknown key must not cause a refusal.
const json loadRecord = {{"tmrid", "3"},
                         {"TMRNAME", "A"},
                         {"times", 2},
                         {"sel", 1},
                         {"Ftname", "Milk"},
                         {"ftid", "7"},
                         {"maxweight", 500.5},
                         {"pastureid", "1"},
                         {"display", "Milk 2"},
                         {"sort", 99},
                         {"unknown", [] { return json::array(); }()}};

TEST_F(Records, AddedLoadsTakeTheNextOrderNumber) {
  // Standing loads take the shift's highest number + 1, day loads the count + 1.
  server().database().sql(
      "INSERT INTO lpplan (id, pastureid, times, sort) VALUES (1, 1, 2, 1), (2, 1, 2, 2), (3, 1, 2, 5), (4, 1, 1, 9);"
      "INSERT INTO lpplandate (id, pastureid, times, sort, date) VALUES (1, 1, 2, 1, '2026-01-05'), "
      "(2, 1, 2, 2, '2026-01-05'), (3, 1, 2, 5, '2026-01-05'), (1, 1, 2, 7, '2026-01-06');");
  // The standing shift 2 holds 1, 2 and 5, so the next is 5 + 1 = 6; the 9 belongs to shift 1 and
  // does not count. 2026-01-05 holds three loads of shift 2, so 3 + 1 = 4 although a 5 exists.
  // 2026-01-07 holds none, so 1. Each case adds to a different table or date, so none shifts the
  // number of a later one.
  struct Case {
    const char* path;
    json extra;
    int64_t sort;
  } cases[] = {
      {"/authdata/lpplan/add", json::object(), 6},
      {"/authdata/lpplandtl/add/day", {{"date", "2026-01-05"}}, 4},
      {"/authdata/lpplandtl/add/day", {{"date", "2026-01-07"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + c.extra.dump());
    json record = loadRecord;
    // Adds the date for the day route; an empty extra leaves the record as it is and marks the
    // standing route in the checks below.
    record.update(c.extra);
    const Answer a = post(c.path, json{{"parammaps", record}}.dump());
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(a.body["msg"], "ok");
    const json& data = a.body["data"];
    EXPECT_EQ(data["Sort"], c.sort);
    EXPECT_EQ(data["TmrName"], "A");  // keys match in any case
    EXPECT_EQ(data["Maxweight"], 500.5);
    // The record sends no begin time; the answer still carries the key, as empty text.
    EXPECT_EQ(data["BeginTime"], "");
    EXPECT_EQ(data.contains("Date"), !c.extra.empty());
    // The id comes back as text; the conversion would throw on a number.
    const std::string id = data["Id"];
    EXPECT_FALSE(id.empty());
    const char* table = c.extra.empty() ? "lpplan" : "lpplandate";
    EXPECT_EQ(rows(std::string("SELECT tmrid, tmrname, sort, times, ftid, maxweight, display FROM ") + table +
                   " WHERE id = " + id),
              (Rows{{"3", "A", std::to_string(c.sort), "2", "7", "500.50", "Milk 2"}}));
  }
  // A shift without loads starts at 1.
  json first = loadRecord;
  // The rows above cover shifts 1 and 2 only, so shift 3 has no highest number to continue from.
  first["times"] = 3;
  EXPECT_EQ(post("/authdata/lpplan/add", json{{"parammaps", first}}.dump()).body["data"]["Sort"], 1);
}

TEST_F(Records, BadLoadRecordsAreRefusedAndWriteNothing) {
  // A missing shift is read as 0, which is why the expected text names "times = 0" and the status
  // is 400 rather than the 500 of a wrongly typed value.
  const json timesZero = [] {
    json r = loadRecord;
    r.erase("times");
    return r;
  }();
  const json numberForText = [] {
    json r = loadRecord;
    r["tmrid"] = 3;
    return r;
  }();
  const json textForNumber = [] {
    json r = loadRecord;
    r["sel"] = "1";
    return r;
  }();
  const json fraction = [] {
    json r = loadRecord;
    r["times"] = 1.5;
    return r;
  }();
  // The expected status also selects the expected message: 400 goes with the parameter error, 500
  // with "fail".
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* text;  // what the error text holds, when set
  } cases[] = {
      {"no shift", json{{"parammaps", timesZero}}.dump(), 400, " 班次错误 times = 0  ！！！"},
      {"a number for a text", json{{"parammaps", numberForText}}.dump(), 500, ".Tmrid of type string"},
      {"a text for a number", json{{"parammaps", textForNumber}}.dump(), 500, nullptr},
      {"a fraction for an integer", json{{"parammaps", fraction}}.dump(), 500, nullptr},
      {"parammaps missing", "{}", 500, nullptr},
      {"parammaps not an object", R"({"parammaps": [1]})", 500, nullptr},
      {"not JSON", "{", 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes must refuse each body alike, whether or not it carries a date.
    for (const char* path : {"/authdata/lpplan/add", "/authdata/lpplandtl/add/day"}) {
      const Answer a = post(path, c.body);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body["code"], c.status);
      EXPECT_EQ(a.body["msg"], c.status == 400 ? "请求参数错误" : "fail");
      // Stops here if the data is not text, since reading it as a string below would throw.
      ASSERT_TRUE(a.body["data"].is_string());
      if (c.text) {
        EXPECT_NE(a.body["data"].get<std::string>().find(c.text), std::string::npos) << a.body["data"];
      }
    }
  }
  // Everything but the date is valid, so the refusal can only come from the date.
  json badDate = loadRecord;
  badDate["date"] = "someday";
  EXPECT_EQ(post("/authdata/lpplandtl/add/day", json{{"parammaps", badDate}}.dump()).status, 500);
  // One sum over both tables covers every request above, because the tables started out empty.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM lpplan) + (SELECT COUNT(*) FROM lpplandate)"), (Rows{{"0"}}));
}

TEST_F(Records, EditingALoadSetsItsNineColumns) {
  server().database().sql(
      "INSERT INTO lpplan (id, pastureid, tmrid, tmrname, sort, sel, times, ftid, ftname, maxweight, sumcowcount, "
      "display, issplit, begintime) VALUES (5, 1, 3, 'A', 4, 1, 2, 7, 'Milk', 500, 60, 'Milk 2', 1, '06:00')");
  // Unlike adding, editing takes numbers as text and text as numbers: "3" becomes shift 3 and 8
  // becomes formula "8". A "sel" that is no number becomes 0, replacing the stored 1.
  const json edit = {{"parammaps",
                      {{"id", 5},
                       {"pastureid", "1"},
                       {"tmrid", "4"},
                       {"tmrname", "B"},
                       {"times", "3"},
                       {"sel", "x"},
                       {"ftid", 8},
                       {"ftname", "Dry"}}}};
  EXPECT_EQ(post("/authdata/lpplan/edit", edit.dump()).body, (json{{"code", 200}, {"data", true}, {"msg", "ok"}}));
  // Missing display, begintime and issplit become empty and 0; sort, capacity and cows stay.
  EXPECT_EQ(rows("SELECT display, tmrid, tmrname, begintime, sel, issplit, times, ftid, ftname, sort, maxweight, "
                 "sumcowcount FROM lpplan"),
            (Rows{{"", "4", "B", "", "0", "0", "3", "8", "Dry", "4", "500.00", "60"}}));
  // An unknown load: true, nothing changes.
  const json unknown = {{"parammaps", {{"id", "6"}, {"pastureid", "1"}, {"tmrid", "9"}, {"times", 1}}}};
  EXPECT_EQ(post("/authdata/lpplan/edit", unknown.dump()).body["data"], true);
  EXPECT_EQ(rows("SELECT tmrid FROM lpplan"), (Rows{{"4"}}));
  // A value the column cannot hold fails and changes nothing.
  const json bad = {{"parammaps", {{"id", "5"}, {"pastureid", "1"}, {"tmrid", "four"}, {"times", 1}}}};
  // The shift of 1 sent along is valid, so the check that it still reads 3 shows that nothing was
  // written in part.
  const Answer refused = post("/authdata/lpplan/edit", bad.dump());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body["msg"], "fail");
  EXPECT_EQ(rows("SELECT tmrid, times FROM lpplan"), (Rows{{"4", "3"}}));
}

TEST_F(Records, RenumberingLoads) {
  server().database().sql(
      "INSERT INTO lpplan (id, pastureid, sort) VALUES (1, 1, 1), (2, 1, 2), (3, 1, 3);"
      "INSERT INTO lpplandate (id, pastureid, sort, date) VALUES (1, 1, 1, '2026-01-05'), (1, 1, 1, '2026-01-06'), "
      "(2, 1, 2, '2026-01-05');");
  const json ok = {{"code", 200}, {"data", true}, {"msg", "ok"}};
  // A Sort of 0 is not written.
  EXPECT_EQ(post("/authdata/trains",
                 R"([{"id": "1", "sort": 3, "pastureid": "1"}, {"Id": "3", "Sort": 1, "PASTUREID": "1"},
                     {"id": "2", "sort": 0, "pastureid": "1"}])")
                .body,
            ok);
  // Loads 1 and 3 swap their numbers, and load 2 keeps its 2 despite the 0 sent for it.
  EXPECT_EQ(rows("SELECT id, sort FROM lpplan ORDER BY id"), (Rows{{"1", "3"}, {"2", "2"}, {"3", "1"}}));
  EXPECT_EQ(post("/authdata/trains", "[]").body, ok);
  // A day load without a date is renumbered on every date, with one only on that date.
  EXPECT_EQ(post("/authdata/trains/day", R"([{"id": "1", "sort": 4, "pastureid": "1", "date": "2026-01-06"}])").body,
            ok);
  EXPECT_EQ(rows("SELECT id, DATE_FORMAT(date, '%Y-%m-%d'), sort FROM lpplandate ORDER BY id, date"),
            (Rows{{"1", "2026-01-05", "1"}, {"1", "2026-01-06", "4"}, {"2", "2026-01-05", "2"}}));
  EXPECT_EQ(post("/authdata/trains/day", R"([{"id": "1", "sort": 5, "pastureid": "1"}])").body, ok);
  EXPECT_EQ(rows("SELECT sort FROM lpplandate WHERE id = 1 ORDER BY date"), (Rows{{"5"}, {"5"}}));

  // An object instead of a list, a numeric id, a textual sort and an empty body are all refused
  // with 400; adding a load answers wrong types with 500.
  for (const char* body : {R"({"id": "1"})", R"([{"id": 1, "sort": 2}])", R"([{"id": "1", "sort": "2"}])", ""}) {
    SCOPED_TRACE(body);
    const Answer a = post("/authdata/trains", body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["msg"], "请求参数错误");
  }
  // A failing element rolls back the ones before it.
  const Answer failed = post("/authdata/trains", R"([{"id": "1", "sort": 9, "pastureid": "1"},
                                                     {"id": "2", "sort": 99999999999, "pastureid": "1"}])");
  // 99999999999 is a valid JSON integer but exceeds 32 bits, so the list is accepted as well
  // formed and the failure is a 500, not a 400. Load 1 must still read 3 afterwards, not the 9
  // from the element before the failing one.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(rows("SELECT id, sort FROM lpplan ORDER BY id"), (Rows{{"1", "3"}, {"2", "2"}, {"3", "1"}}));
}

}  // namespace
