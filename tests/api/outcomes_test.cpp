// Answers follow outcomes: every generic endpoint answers a write that did not
// stay as a failure, reads every result of a statement, keeps to its caps and
// refuses what it must not touch.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/statement.hpp"
#include "endpoint/request.hpp"
#include "host/json_reader.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using namespace std::chrono_literals;

// The node rows form one tree of eight under parent 0: 1, then 2 to 4, then 5 and 6 below 2, then
// 7 and 8 below 5. add_and_show writes a row and then returns two result sets. refuse_with raises
// an error whose text the caller picks, which gives tests as many distinct error texts as they
// like. The pause parameter of updated1YJV2 holds a PostRJSBDatas transaction open for that many
// seconds.
constexpr const char* setup = R"sql(
CREATE TABLE num (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, n INT NOT NULL, tag VARCHAR(40) NULL);
CREATE TABLE numrel (k INT NOT NULL, v INT NOT NULL);
CREATE TABLE numrel_locked (k INT NOT NULL, v INT NOT NULL);
CREATE TABLE node (id INT NOT NULL PRIMARY KEY, parentid INT NOT NULL);
INSERT INTO node VALUES (1, 0), (2, 1), (3, 1), (4, 1), (5, 2), (6, 2), (7, 5), (8, 5);
DELIMITER //
CREATE PROCEDURE add_and_show() BEGIN
  INSERT INTO num (n, tag) VALUES (1, 'proc');
  SELECT id, tag FROM num ORDER BY id;
  SELECT COUNT(*) AS c FROM num;
END//
CREATE FUNCTION refuse_with(why VARCHAR(40)) RETURNS INT BEGIN
  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = why;
  RETURN 0;
END//
DELIMITER ;
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('addNum', 'INSERT INTO num (n, tag) VALUES (?, ?)', 'n, tag'),
  ('listNum', 'SELECT id, n, tag FROM num ORDER BY id', NULL),
  ('callAdd', 'CALL add_and_show()', NULL),
  ('nodesUnder', 'SELECT id FROM node WHERE parentid = ? ORDER BY id', 'id'),
  ('badValue', 'SELECT refuse_with(?) AS id', 'why'),
  ('updatedownloadedplanYJ', 'INSERT INTO num (n, tag) VALUES (?, ?)', 'n, tag'),
  ('updated1YJ', 'DO 0', NULL),
  ('updated1execYJ', 'DO 0', NULL),
  ('updated2YJ', 'DO 0', NULL),
  ('updated1YJV2', 'DO SLEEP(?)', 'pause'),
  ('updated1execYJV2', 'DO 0', NULL),
  ('updated2YJV2', 'DO 0', NULL);
)sql";

class OutcomesTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    // The caps are set low so that small requests reach them: a body limit of 1 MiB, 50 statements
    // per batch, 5 rows per tree and 10 unworded error texts. Tests below depend on these numbers,
    // so changing one means changing its test.
    start("outcomes", setup, [](setting::Settings& s) {
      s.server.TokenFreeStatements = {"listNum", "badValue"};
      s.server.ProtectedTables = {"numrel_locked"};
      s.server.BodyMaxSize = 1;
      s.server.MaxBatchStatements = 50;
      s.server.MaxTreeRows = 5;
      s.database.ErrMsgUnworded = 10;
    });
    alice = AppServer::token("alice");
  }
  // The server is shared by the suite, so each test starts by emptying both write targets. Other
  // tables, such as err_msg, keep what earlier tests left, and AUTO_INCREMENT ids go on counting.
  void SetUp() override { sql("DELETE FROM num; DELETE FROM numrel;"); }

  static json post(const std::string& path, const json& body) { return app->post(path, body, alice); }
  static json postRaw(const std::string& path, const std::string& body) { return app->postRaw(path, body, alice); }
  static void sql(const std::string& statements) { app->database().sql(statements); }
  // Typed delivery is needed for the int64_t read, so the query must yield an integer in its first
  // cell. On failure the result is -1, which no real count can equal.
  static int64_t count(const std::string& query) {
    auto rs = context().pool.query(query, {}, db::Delivery::Typed);
    EXPECT_TRUE(rs) << query;
    return rs ? std::get<int64_t>(rs->rows.at(0).at(0)) : -1;
  }

  inline static std::string alice;
};

TEST_F(OutcomesTest, ABadValueFailsEveryWriteAndNothingStays) {
  const json notANumber = "not-a-number";
  // Where a request carries several writes, the good one comes first: PostRJSBDatas sends n = 1
  // before the bad value, and ExecDataByConfig runs addNum for list rows 1 and "not-a-number",
  // taken through "@rows.n". The zero counts below therefore prove a rollback, not just a refused
  // insert.
  const struct {
    const char* path;
    json body;
  } cases[] = {
      {"/authdata/PostDataByName", {{"name", "addNum"}, {"parammaps", {{"n", notANumber}, {"tag", "x"}}}}},
      {"/authdata/PostRJSBData", {{"parammaps", {{"n", notANumber}, {"tag", "x"}}}}},
      {"/authdata/PostRJSBDatas", json::array({{{"parammaps", {{"n", 1}, {"tag", "first"}, {"pause", 0}}}},
                                               {{"parammaps", {{"n", notANumber}}}}})},
      {"/authdata/UpdateDataRelation",
       {{"name", "numrel"}, {"dataname", "k"}, {"datavalue", "1"}, {"valuename", "v"}, {"values", {notANumber}}}},
      {"/authdata/ExecDataByConfig",
       {{"data",
         {{{"name", "rows"},
           {"resultmaps", {{"list", {{{"n", 1}}, {{"n", notANumber}}}}}},
           {"children", {{{"name", "addNum"}, {"type", "e"}, {"parammaps", {{"n", "@rows.n"}, {"tag", "b"}}}}}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const json answer = post(c.path, c.body);
    EXPECT_EQ(answer["msg"], "fail") << answer.dump();
    EXPECT_NE(endpoint::textOf(answer["data"]).find("not-a-number"), std::string::npos) << answer.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM num"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM numrel"), 0);
  }
}

// A CALL sends back both row sets and a closing status, and MySQL rejects further commands on a
// connection while results are still unread. An endpoint that read just the first set would break
// whichever request got that connection next.
TEST_F(OutcomesTest, AProcedureThatReturnsRowsLeavesTheConnectionReady) {
  const struct {
    const char* path;
    json body;
  } cases[] = {
      {"/authdata/PostDataByName", {{"name", "callAdd"}}},
      {"/authdata/ExecDataByConfig", {{"data", {{{"name", "callAdd"}, {"type", "e"}}}}}},
      {"/authdata/GetDataByName", {{"name", "callAdd"}}},
  };
  // Grows by one per case, since the procedure inserts a row each time, even when called through
  // the reading endpoint GetDataByName.
  int64_t rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const json answer = post(c.path, c.body);
    EXPECT_EQ(answer["msg"], "ok") << answer.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM num WHERE tag = 'proc'"), ++rows);  // its insert was committed
    // The next request on the same connections is unharmed.
    EXPECT_EQ(post("/authdata/GetDataByName", {{"name", "listNum"}})["msg"], "ok");
  }
  // Three rows from the loop plus the one this call inserts before selecting. Size 4 also shows
  // that list holds the first result set, as the second has a single row.
  EXPECT_EQ(post("/authdata/GetDataByName", {{"name", "callAdd"}})["data"]["list"].size(), 4u);
}

TEST_F(OutcomesTest, ACommitThatFailsIsAnsweredAsAFailure) {
  // The request's last steps wait; meanwhile a global read lock holds its
  // COMMIT back, and the connection is killed while it waits. The server may
  // still complete that commit (the outcome of a COMMIT whose connection is
  // lost is unknown), but it is never confirmed, so it is never answered "ok".
  db::Pool side(app->database().config());
  // A pool of its own keeps the locking session apart from the connections the server under test
  // works with.
  auto lock = side.acquire();
  ASSERT_TRUE(lock);
  // The request has to run on another thread, because it stays blocked until this one kills its
  // connection.
  auto answer = std::async(std::launch::async, [] {
    return post("/authdata/PostRJSBDatas", json::array({{{"parammaps", {{"n", 5}, {"tag", "lost"}, {"pause", 1}}}}}));
  });
  // By now the insert should be done and the request be inside its one-second pause. If the lock
  // came before the insert, the insert itself would wait and no COMMIT would show up; if it came
  // after the pause, the commit would already be through.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(db::runCommand(lock->connection(), "FLUSH TABLES WITH READ LOCK"));
  std::string killed;
  // Polls up to 100 times with 50 ms between tries, about five seconds in all, and stops once the
  // waiting COMMIT's connection id is found. The DB condition keeps out commits from other
  // databases on the same server.
  for (int i = 0; i < 100 && killed.empty(); ++i) {
    auto waiting = db::runQuery(
        lock->connection(), "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = 'COMMIT' AND DB = DATABASE()",
        {}, db::Delivery::Text);
    if (waiting && !waiting->rows.empty())
      killed = std::get<std::string>(waiting->rows[0][0]);
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(killed.empty()) << "the COMMIT never waited";
  // The kill must precede UNLOCK TABLES: once the lock is gone, the waiting COMMIT would go
  // through and the answer would be "ok".
  ASSERT_TRUE(db::runCommand(lock->connection(), "KILL CONNECTION " + killed));
  ASSERT_TRUE(db::runCommand(lock->connection(), "UNLOCK TABLES"));
  const json got = answer.get();
  EXPECT_EQ(got["msg"], "fail") << got.dump();
}

TEST_F(OutcomesTest, BodiesThatAreNotJsonAreAnsweredAsFailures) {
  // The byte 0xff cannot occur in UTF-8, so the string value is broken at that point.
  const std::string invalidUtf8 = "{\"name\":\"listNum\xff\"}";
  // 1e400 is well-formed JSON but exceeds the largest double, roughly 1.8e308.
  const std::string beyondDouble = R"({"name":"listNum","offset":1e400})";
  for (const char* path : {"/authdata/GetDataByName", "/authdata/GetDataBySqlIN", "/authdata/GetDataByNames",
                           "/authdata/PostDataByName", "/authdata/PostDataByNames", "/authdata/UpdateDataRelation",
                           "/authdata/ExecDataByConfig", "/authdata/GetRecuDataByName", "/authdata/GetArrList",
                           "/authdata/GetUpkeepPlan", "/authdata/summary", "/authdata/PostRJSBData"}) {
    // The third body is cut off right after the colon, where a value has to follow.
    for (const std::string& body : {invalidUtf8, beyondDouble, std::string("{\"name\":")}) {
      SCOPED_TRACE(std::string(path) + " " + body);
      const json answer = postRaw(path, body);
      EXPECT_EQ(answer["code"], 200) << answer.dump();
      EXPECT_EQ(answer["msg"], "fail") << answer.dump();
    }
  }
  // The failure says where the body stops being JSON, in our words, not the parser library's.
  const struct {
    // Positions count from one. In the first body {"name":"listNum fills columns 1 to 16, so the
    // bad byte is at 17; in the second the number starts at 28. The last body opens 601 arrays
    // inside an object, well past the 512 levels.
    std::string body;
    const char* text;
  } texts[] = {
      {invalidUtf8, "json: not JSON from line 1, column 17 on"},
      {beyondDouble, "json: a number out of range at line 1, column 28"},
      {"{\"name\":", "json: the text ends before its value does"},
      {"{\"name\":\n [" + std::string(600, '[') + "]", "json: nested deeper than 512 levels"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.body.substr(0, 40));
    EXPECT_EQ(postRaw("/authdata/GetDataByName", t.body)["data"], t.text);
  }
  std::string many = "[0";  // the array and its zeros: as many values as the cap allows
  // "[0" already makes two values, the array and one zero, so the loop starts at 2 and ends with
  // exactly jsonMaxValues. With a cap of 5 it would build "[0,0,0,0".
  for (std::size_t i = 2; i < host::jsonMaxValues; ++i) many += ",0";
  EXPECT_EQ(postRaw("/authdata/GetDataByName", many + "]")["data"], nullptr);  // names nothing
  // One more zero crosses the cap, so this pair pins the limit from both sides.
  EXPECT_EQ(postRaw("/authdata/GetDataByName", many + ",0]")["data"],
            "json: more than " + std::to_string(host::jsonMaxValues) + " values");
  // This endpoint replaces the parser's message with a fixed text of its own.
  EXPECT_EQ(postRaw("/authdata/PostRJSBData", beyondDouble)["data"], "参数解析失败");
  EXPECT_EQ(postRaw("/authdata/GetDataByName", "")["data"], nullptr);  // an empty body names nothing
}

TEST_F(OutcomesTest, HugePageNumbersAreClampedNotOverflowed) {
  sql("INSERT INTO num (n) VALUES (1), (2), (3);");
  // The offset is a page number, here 2^62 + 1. With two rows per page the rows to skip would be
  // 2^62 * 2 = 2^63, one more than int64_t holds. Clamped to page 2^62 the skip is 2^63 - 2, which
  // fits, and that page is reported back as pageNum.
  const json answer =
      app->post("/thi/GetDataByName", {{"name", "listNum"}, {"offset", "4611686018427387905"}, {"pagecount", 2}});
  ASSERT_EQ(answer["msg"], "ok") << answer.dump();
  // The page lies far beyond the three rows, so list is null rather than an empty array, while
  // pages is still worked out as 2.
  EXPECT_EQ(answer["data"]["list"], nullptr);
  EXPECT_EQ(answer["data"]["pageNum"], int64_t{4611686018427387904});
  EXPECT_EQ(answer["data"]["pages"], 2);
  // The largest int64_t and its negation: both ends must still be answered as ordinary pages.
  for (const char* offset : {"9223372036854775807", "-9223372036854775807"}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(app->post("/thi/GetDataByName", {{"name", "listNum"}, {"offset", offset}, {"pagecount", 3}})["msg"],
              "ok");
  }
}

TEST_F(OutcomesTest, TheCatalogueAndOtherOwnTablesAreNeverEditedAsRelations) {
  // The suite's settings name numrel_locked alone, so the other tables are refused without being
  // configured there. "USER" shows that letter case does not get a table past the check.
  for (const char* table : {"apisql", "user", "USER", "role", "err_msg", "sql_new", "numrel_locked"}) {
    SCOPED_TRACE(table);
    const json answer = post("/authdata/UpdateDataRelation", {{"name", table},
                                                              {"dataname", "sqlname"},
                                                              {"datavalue", "x"},
                                                              {"valuename", "sqlstr"},
                                                              {"values", json::array()}});
    EXPECT_EQ(answer["msg"], "fail");
    // The message repeats the table as the caller spelled it, so "USER" comes back in capitals.
    EXPECT_NE(answer["data"].get<std::string>().find(table), std::string::npos) << answer.dump();
  }
  EXPECT_GT(count("SELECT COUNT(*) FROM apisql"), 0);
  // The counterpart: a table that is not protected is still editable, so the refusals above are
  // not a blanket one.
  const json allowed =
      post("/authdata/UpdateDataRelation",
           {{"name", "numrel"}, {"dataname", "k"}, {"datavalue", "1"}, {"valuename", "v"}, {"values", {2}}});
  EXPECT_EQ(allowed["msg"], "ok") << allowed.dump();
}

TEST_F(OutcomesTest, TokenFreeRoutesRunOnlyTheListedStatements) {
  EXPECT_EQ(app->post("/thi/GetDataByName", {{"name", "listNum"}})["msg"], "ok");
  // app->post sends no token, unlike the fixture's post, which adds alice's. Neither callAdd nor
  // addNum is in TokenFreeStatements.
  for (const auto& [path, name] :
       {std::pair{"/thi/GetDataByName", "callAdd"}, std::pair{"/thi/PostDataByName", "addNum"},
        std::pair{"/customreport/PostDataByName", "addNum"}}) {
    SCOPED_TRACE(path);
    const json answer = app->post(path, {{"name", name}, {"parammaps", {{"n", 1}}}});
    EXPECT_EQ(answer["msg"], "fail");
    EXPECT_EQ(answer["data"], std::string("\"") + name + "\" may not be run without a token");
  }
  // Both refused statements would have inserted into num, so an empty table shows that neither
  // ran.
  EXPECT_EQ(count("SELECT COUNT(*) FROM num"), 0);
  // With a token the list does not apply. The tag left out of parammaps is allowed to be NULL.
  EXPECT_EQ(post("/authdata/PostDataByName", {{"name", "addNum"}, {"parammaps", {{"n", 1}}}})["msg"], "ok");
}

// Without a list nothing runs token-free; "*" lets every statement run.
TEST(TokenFreeModes, NothingByDefaultEverythingWithAStar) {
  const struct {
    const char* name;
    std::vector<std::string> list;
    bool runs;
  } cases[] = {
      {"empty list", {}, false},
      {"star", {"*"}, true},
      {"star among names", {"listNum", "*"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a server of its own, with its own statement list and a freshly set up num
    // table, so the row count at the end belongs to that case alone.
    AppServer server("outcomes_modes", setup, [&](setting::Settings& s) { s.server.TokenFreeStatements = c.list; });
    // (/customreport/PostDataByName runs the same check as /thi/PostDataByName.)
    for (const auto& [path, name] :
         {std::pair{"/thi/GetDataByName", "listNum"}, std::pair{"/thi/PostDataByName", "addNum"}}) {
      SCOPED_TRACE(path);
      const json answer = server.post(path, {{"name", name}, {"parammaps", {{"n", 1}}}});
      EXPECT_EQ(answer["msg"], c.runs ? "ok" : "fail") << answer;
      if (!c.runs) {
        EXPECT_EQ(answer["data"], std::string("\"") + name + "\" may not be run without a token");
      }
    }
    // listNum writes nothing and addNum writes one row, so the count is 1 when statements run and
    // 0 when they are refused.
    EXPECT_EQ(testing_support::textRows(server.context().pool, "SELECT COUNT(*) FROM num"),
              (testing_support::TextRows{{c.runs ? "1" : "0"}}));
  }
}

TEST_F(OutcomesTest, BodiesOverTheLimitAreRefusedWithoutBeingKept) {
  auto client = app->client();
  // BodyMaxSize is 1, meaning 1 MiB: this body of 1,048,577 bytes is one byte over. The refusal is
  // a plain HTTP 413, unlike the failures elsewhere that come as JSON with code 200.
  auto res = client.Post("/thi/GetDataByName", std::string((1 << 20) + 1, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // A body of some 500,000 bytes is under the limit and passes, and the extra field "pad" is
  // ignored.
  EXPECT_EQ(app->post("/thi/GetDataByName", {{"name", "listNum"}, {"pad", std::string(500000, 'x')}})["msg"], "ok");
}

TEST_F(OutcomesTest, WorkPastACapFailsAndRollsBack) {
  json lines = json::array();
  // The child statement runs once per list row, so 60 rows ask for ten more than the cap. The zero
  // count below shows that none of the inserts within the cap stay either.
  for (int i = 0; i < 60; ++i) lines.push_back({{"n", i}});
  const json many =
      post("/authdata/ExecDataByConfig",
           {{"data",
             {{{"name", "rows"},
               {"resultmaps", {{"list", lines}}},
               {"children", {{{"name", "addNum"}, {"type", "e"}, {"parammaps", {{"n", "@rows.n"}}}}}}}}}});
  EXPECT_EQ(many["msg"], "fail");
  EXPECT_EQ(many["data"], "a batch may run at most 50 statements");
  EXPECT_EQ(count("SELECT COUNT(*) FROM num"), 0);

  // Nine nested levels of ten rows each would run 10^9 statements.
  json level = {{"name", "addNum"}, {"type", "e"}, {"parammaps", {{"n", 1}}}};
  const json ten = json::array({{{"x", 0}},
                                {{"x", 1}},
                                {{"x", 2}},
                                {{"x", 3}},
                                {{"x", 4}},
                                {{"x", 5}},
                                {{"x", 6}},
                                {{"x", 7}},
                                {{"x", 8}},
                                {{"x", 9}}});
  // Each pass wraps the tree built so far as the child of a new ten-row level, so nine passes
  // multiply the single insert to 10^9 runs.
  for (int i = 0; i < 9; ++i) level = {{"name", "s"}, {"resultmaps", {{"list", ten}}}, {"children", {level}}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/authdata/ExecDataByConfig", {{"data", {level}}})["data"], "a batch may run at most 50 statements");
  // The time limit makes sure the batch stops at the cap instead of walking the whole tree first.
  // It is generous so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // Reading from parent 0 would collect all eight nodes, against a cap of five. The request fails
  // as a whole and does not return a shortened tree.
  const json tree =
      post("/authdata/GetRecuDataByName", {{"name", "nodesUnder"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}});
  EXPECT_EQ(tree["msg"], "fail");
  EXPECT_EQ(tree["data"], "a tree read may hold at most 5 rows");
}

TEST_F(OutcomesTest, DistinctBadRequestsRegisterABoundedNumberOfErrorTexts) {
  // Counts the rows whose wording is still the raw error text. Earlier tests may have registered
  // some, hence a starting value instead of an assumed zero.
  const int64_t before = count("SELECT COUNT(*) FROM err_msg WHERE msg = err");
  for (int i = 0; i < 100; ++i) {
    const json answer =
        app->post("/thi/GetDataByName", {{"name", "badValue"}, {"parammaps", {{"why", "bad " + std::to_string(i)}}}});
    EXPECT_EQ(answer["msg"], "fail");
    // Error texts are registered in the background. Waiting after each request lets one text
    // settle before the next arrives, and leaves nothing pending when the rows are counted.
    context().errorTexts.waitIdle();
  }
  // A hundred distinct texts may fill the table up to the configured 10. If it already held more
  // than that, the number must not have grown at all.
  EXPECT_LE(count("SELECT COUNT(*) FROM err_msg WHERE msg = err"), std::max<int64_t>(before, 10));
}

}  // namespace
