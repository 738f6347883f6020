/*
 * Sends write requests over HTTP to a running server, then checks both the JSON answer and the
 * rows left in the database. The setup script fills the tables and the statement catalogue
 * (apisql); a request names a catalogue statement, or an endpoint runs a fixed series of them, and
 * the helpers read the tables back as text. The tables are set up once and shared, so the tests
 * use item names, plan numbers or relation keys of their own, or compare against a snapshot taken
 * just before. A new test that reuses a name, plan or key can break another one.
 */
#include "api/writes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "db/catalogue.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "host/config.hpp"
#include "host/snowflake.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using Rows = std::vector<std::vector<std::string>>;

// Items with two unique keys (only uk_item_code has an operator message) and a
// check on the code; plans 1..8 for the plan-update steps (plan 9 already
// executed); a relation table whose values stay below 100.
constexpr const char* setup = R"sql(
CREATE TABLE item (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  sid BIGINT NULL,
  sid2 BIGINT NULL,
  name VARCHAR(50) NOT NULL,
  code VARCHAR(20) NULL,
  who VARCHAR(50) NULL,
  UNIQUE KEY uk_item_name (name),
  UNIQUE KEY uk_item_code (code),
  CONSTRAINT chk_item_code CHECK (code IS NULL OR code <> 'bad'));
INSERT INTO item (name, code) VALUES ('taken', 'c-taken');
CREATE TABLE plan (id INT NOT NULL PRIMARY KEY, downloaded INT NOT NULL DEFAULT 0, d1 VARCHAR(20) NULL,
                   d2 VARCHAR(20) NULL);
INSERT INTO plan (id) VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE planexec (planid INT NOT NULL, kind VARCHAR(10) NOT NULL, UNIQUE KEY uk_planexec (planid));
INSERT INTO planexec VALUES (9, 'earlier');
CREATE TABLE rel (k INT NOT NULL, v INT NOT NULL, CONSTRAINT chk_rel_v CHECK (v < 100));
INSERT INTO rel VALUES (7, 2), (7, 3), (8, 3), (8, 4), (9, 5);
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('addItem', 'INSERT INTO item (sid, name) VALUES (?, ?)', 'snowid,name'),
  ('addItemTwoIds', 'INSERT INTO item (sid, sid2, name) VALUES (?, ?, ?)', 'SnowId, SNOWID, name'),
  ('addItemBy', 'INSERT INTO item (name, who) VALUES (?, ?)', 'name, jwt_username'),
  ('addItemCode', 'INSERT INTO item (name, code) VALUES (?, ?)', 'name, code'),
  ('addTwoItems', 'INSERT INTO item (name) VALUES (?), (?)', 'first, second'),
  ('copybarmilk', 'INSERT INTO item (name, code) VALUES (?, ?)', 'name, code'),
  ('copyFtdry', 'INSERT INTO item (name, code) VALUES (?, ?)', 'name, code'),
  ('formStamp', 'INSERT INTO item (name) VALUES (''from form'')', NULL),
  ('updatedownloadedplanYJ', 'UPDATE plan SET downloaded = downloaded + 1 WHERE id = ?', 'planid'),
  ('updated1YJ', 'UPDATE plan SET d1 = ? WHERE id = ?', 'd1, planid'),
  ('updated1execYJ', 'INSERT INTO planexec (planid, kind) VALUES (?, ''one'')', 'planid'),
  ('updated2YJ', 'UPDATE plan SET d2 = ? WHERE id = ?', 'd2, planid'),
  ('updated1YJV2', 'UPDATE plan SET d1 = CONCAT(''v2:'', ?) WHERE id = ?', 'd1, planid'),
  ('updated1execYJV2', 'INSERT INTO planexec (planid, kind) VALUES (?, ''many'')', 'planid'),
  ('updated2YJV2', 'UPDATE plan SET d2 = CONCAT(''v2:'', ?) WHERE id = ?', 'd2, planid');
INSERT INTO err_msg (err, msg) VALUES
  ('Duplicate entry :uk_item_code''', '编号已存在'),
  ('Duplicate entry :uk_planexec''', '该计划已执行');
)sql";

// Both envelopes carry code 200; a failed write differs only in msg, with the error text in data.
json ok(const json& data) { return {{"code", 200}, {"data", data}, {"msg", "ok"}}; }
json fail(const json& data) { return {{"code", 200}, {"data", data}, {"msg", "fail"}}; }

// Cells come back as text whatever the column type: a number reads as "1" and SQL NULL as "NULL",
// so NULL and the empty string stay distinguishable in the expectations.
Rows rows(const std::string& sql) { return testing_support::textRows(testing_support::AppSuite::context().pool, sql); }
// The fixed order lets two snapshots be compared with ==. The sid columns are left out, so tests
// of generated ids query those themselves.
Rows items() { return rows("SELECT id, name, code, who FROM item ORDER BY id"); }
Rows plans() {
  return rows(
      "SELECT p.id, p.downloaded, p.d1, p.d2, e.kind FROM plan p LEFT JOIN planexec e ON e.planid = p.id "
      "ORDER BY p.id");
}
// The table has no key and rows may be added in any sequence, so sorting by both columns is what
// makes snapshots comparable.
Rows relations() { return rows("SELECT k, v FROM rel ORDER BY k, v"); }
Rows planRow(int id) { return rows("SELECT id, downloaded, d1, d2 FROM plan WHERE id = " + std::to_string(id)); }
Rows execRow(int id) { return rows("SELECT planid, kind FROM planexec WHERE planid = " + std::to_string(id)); }

// Wall clock rather than a steady clock, because the time inside a generated id is compared with
// it.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
int64_t nowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// A generator id of district 1 and node 1, made between the two instants.
void expectGeneratedId(int64_t id, int64_t fromMs, int64_t toMs) {
  // The low 24 bits hold 5 bits of district (19 to 23), 9 bits of node (10 to 18) and 10 bits that
  // are not checked here. District 1 and node 1 alone give 524288 + 1024 = 525312.
  EXPECT_EQ((id >> 19) & 0x1F, 1) << id;
  EXPECT_EQ((id >> 10) & 0x1FF, 1) << id;
  // The shift drops those 24 bits and leaves milliseconds counted from twepoch; adding it back
  // gives Unix time, comparable with nowMs().
  const int64_t ms = (id >> 24) + host::IdWorker::twepoch;
  EXPECT_GE(ms, fromMs) << id;
  EXPECT_LE(ms, toMs) << id;
}

// SetUpTestSuite runs once before the first test, so rows written by one test are still there for
// the next.
class WritesTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    // The statements this suite writes through /thi/ and /customreport/PostDataByName.
    start("writes", setup, [](setting::Settings& s) { s.server.TokenFreeStatements = {"addItem", "addItemBy"}; });
    // The name in this token is what the server binds for jwt_username, hence "alice" in the who
    // column of signed-in writes.
    alice = AppServer::token("alice");
  }

  static json post(const std::string& path, const json& body) { return app->post(path, body, alice); }
  // The body goes out form-encoded, with the token as a header. Neither a lost connection nor an
  // unparsable answer throws: the first yields the string "no answer", the second a discarded
  // value, and both fail the caller's comparison.
  static json form(const std::string& body) {
    auto res = app->client().Post("/authdata/PostDataByNameForm", {{"token", alice}}, body,
                                  "application/x-www-form-urlencoded");
    if (!res) return "no answer";
    return json::parse(res->body, nullptr, false);
  }
  // The database's message includes the schema name, which is taken from the running suite, so the
  // expected text is put together here instead of being a literal.
  static std::string constraintFailed(const std::string& constraint, const std::string& table) {
    return "CONSTRAINT `" + constraint + "` failed for `" + app->database().name() + "`.`" + table + "`";
  }

  inline static std::string alice;
};

// Takes a catalogue step out of the catalogue while in scope.
class StepMissing {
 public:
  // Renaming keeps the statement text and its parameter list, so the destructor can restore the
  // step exactly, even when the test leaves its scope early through a failed assertion.
  explicit StepMissing(std::string name) : name_(std::move(name)) { rename(name_, name_ + "_off"); }
  ~StepMissing() { rename(name_ + "_off", name_); }

 private:
  static void rename(const std::string& from, const std::string& to) {
    // The new name comes first because the placeholders are bound in order: SET, then WHERE.
    const db::Value params[] = {to, from};
    auto done =
        testing_support::AppSuite::context().pool.exec("UPDATE apisql SET sqlname = ? WHERE sqlname = ?", params);
    // One changed row proves that the step existed under that name; with a misspelt step the test
    // would run against a complete catalogue.
    EXPECT_TRUE(done && done->rowsAffected == 1) << from;
  }
  std::string name_;
};

// --- PostDataByName ------------------------------------------------------

TEST_F(WritesTest, WriteBindsNewIdsTheCallerAndNamedMembersOnEveryPath) {
  // The last two paths are called without a token, so there is no caller to bind and jwt_username
  // becomes an empty string, not NULL.
  const struct {
    const char* path;
    bool withToken;
    const char* caller;
  } paths[] = {
      {"/authdata/PostDataByName", true, "alice"},
      {"/thi/PostDataByName", false, ""},
      {"/customreport/PostDataByName", false, ""},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    // The path is part of the name because uk_item_name would refuse the same name in the second
    // round.
    const std::string name = std::string("new-id ") + p.path;
    const int64_t from = nowMs();
    const json answer = app->post(p.path, {{"name", "addItem"}, {"parammaps", {{"snowid", 5}, {"name", name}}}},
                                  p.withToken ? alice : "");
    const int64_t to = nowMs();
    const Rows row = rows("SELECT id, sid FROM item WHERE name = '" + name + "'");
    ASSERT_EQ(row.size(), 1u) << answer.dump();
    // LastInsertId is answered as a string and LastInsertIdStr as a number, the reverse of what
    // the names suggest, so the id is needed in both forms.
    const uint64_t id = std::stoull(row[0][0]);
    EXPECT_EQ(
        answer,
        ok({{"LastInsertId", row[0][0]}, {"LastInsertIdStr", id}, {"RowsAffected", 1}, {"result", json::object()}}));
    expectGeneratedId(std::stoll(row[0][1]), from, to);  // the member "snowid" is never read

    const std::string byName = std::string("by ") + p.path;
    // The body claims another user under jwt_username; the who column must still show the token's
    // user, or nothing on the open paths.
    EXPECT_EQ(app->post(p.path, {{"name", "addItemBy"}, {"parammaps", {{"name", byName}, {"jwt_username", "mallory"}}}},
                        p.withToken ? alice : "")["msg"],
              "ok");
    EXPECT_EQ(rows("SELECT who FROM item WHERE name = '" + byName + "'"), (Rows{{p.caller}}));
  }
}

TEST_F(WritesTest, EveryNewIdItemGetsAnIdOfItsOwn) {
  const int64_t from = nowMs();
  // The catalogue lists the parameters as "SnowId, SNOWID, name", so this also covers that case
  // and the blanks after commas do not matter.
  ASSERT_EQ(post("/authdata/PostDataByName", {{"name", "addItemTwoIds"}, {"parammaps", {{"name", "two ids"}}}})["msg"],
            "ok");
  const Rows row = rows("SELECT sid, sid2 FROM item WHERE name = 'two ids'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_NE(row[0][0], row[0][1]);
  for (const std::string& sid : row[0]) expectGeneratedId(std::stoll(sid), from, nowMs());
}

TEST_F(WritesTest, WithoutTheGeneratorNewIdsAreTheTimeInNanoseconds) {
  // The context is shared with the running server, so emptying ids here sends its next write down
  // the fallback path.
  context().ids.reset();
  const int64_t from = nowNs();
  const json answer =
      post("/authdata/PostDataByName", {{"name", "addItemTwoIds"}, {"parammaps", {{"name", "ns ids"}}}});
  const int64_t to = nowNs();
  // The generator goes back before the first ASSERT, since a failed ASSERT returns at once and
  // would leave the later tests without it.
  context().ids.emplace(std::move(*host::NewIdWorker(1)));
  ASSERT_EQ(answer["msg"], "ok");
  const Rows row = rows("SELECT sid, sid2 FROM item WHERE name = 'ns ids'");
  ASSERT_EQ(row.size(), 1u);
  // Both ids are made within one request, so a plain clock reading used twice would fail here.
  EXPECT_NE(row[0][0], row[0][1]);
  for (const std::string& sid : row[0]) {
    EXPECT_GE(std::stoll(sid), from);
    EXPECT_LE(std::stoll(sid), to);
  }
}

TEST_F(WritesTest, ParamsArrayIsBoundInOrderButNeverFillsTheCallerOrNewIds) {
  // Positions follow the parameter list; at the caller's and a new id's place the server binds its own value.
  const int64_t from = nowMs();
  // 77 stands at the place of snowid and is dropped, while "params id" in second place still
  // reaches name.
  EXPECT_EQ(post("/authdata/PostDataByName", {{"name", "addItem"}, {"params", {77, "params id"}}})["msg"], "ok");
  const int64_t to = nowMs();
  EXPECT_EQ(post("/authdata/PostDataByName", {{"name", "addItemBy"}, {"params", {"params caller", "mallory"}}})["msg"],
            "ok");
  // One value for two parameters is enough here, because the missing place is the caller's and the
  // server fills that itself.
  EXPECT_EQ(post("/authdata/PostDataByName", {{"name", "addItemBy"}, {"params", {"params short"}}})["msg"], "ok");
  EXPECT_EQ(app->post("/thi/PostDataByName", {{"name", "addItemBy"}, {"params", {"params open", "mallory"}}})["msg"],
            "ok");
  // The sid condition leaves out "params id", the one row of this test that was given a generated
  // id.
  EXPECT_EQ(rows("SELECT name, who FROM item WHERE name LIKE 'params %' AND sid IS NULL ORDER BY name"),
            (Rows{{"params caller", "alice"}, {"params open", ""}, {"params short", "alice"}}));
  const Rows id = rows("SELECT sid FROM item WHERE name = 'params id'");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_NE(id[0][0], "77");
  expectGeneratedId(std::stoll(id[0][0]), from, to);
}

TEST_F(WritesTest, UnknownNameAnswersNoData) {
  const Rows before = items();
  // An unknown statement name is not reported as a failure: msg stays "ok" and only the null data
  // shows that nothing ran.
  EXPECT_EQ(post("/authdata/PostDataByName", {{"name", "nosuch"}, {"parammaps", {{"name", "x"}}}}),
            json::parse(R"({"code":200,"data":null,"msg":"ok"})"));
  EXPECT_EQ(items(), before);
}

TEST_F(WritesTest, FailedWriteAnswersTheOperatorsTextAndWritesNothing) {
  const struct {
    const char* name;
    json parammaps;
    // Without an operator text, a duplicate is answered in the shortened form used as the err_msg
    // key. "Duplicate entry 'taken' for key 'uk_item_name'" loses the value and becomes "Duplicate
    // entry :uk_item_name'". The two copy statements answer a text of their own whichever unique
    // key was hit.
    std::string message;
  } cases[] = {
      {"copybarmilk", {{"name", "taken"}, {"code", "c1"}}, "同一栏舍不可重复录入"},
      {"copybarmilk", {{"name", "fresh"}, {"code", "c-taken"}}, "同一栏舍不可重复录入"},
      {"copyFtdry", {{"name", "taken"}, {"code", "c2"}}, "同一栏舍,同一班次不可重复录入"},
      {"addItemCode", {{"name", "taken"}, {"code", "c3"}}, "Duplicate entry :uk_item_name'"},  // no operator text
      {"addItemCode", {{"name", "fresh"}, {"code", "c-taken"}}, "编号已存在"},
      // Not a duplicate: the error's own text.
      {"copybarmilk", {{"name", "fresh"}, {"code", "bad"}}, constraintFailed("chk_item_code", "item")},
      // The second row fails: the first is not kept either.
      {"addTwoItems", {{"first", "pair"}, {"second", "pair"}}, "Duplicate entry :uk_item_name'"},
  };
  // One snapshot serves all cases, since a correct run never changes the table; a row left by one
  // case would also fail those after it.
  const Rows before = items();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.parammaps.dump());
    EXPECT_EQ(post("/authdata/PostDataByName", {{"name", c.name}, {"parammaps", c.parammaps}}), fail(c.message));
    EXPECT_EQ(items(), before);
  }
}

// --- PostDataByNames -----------------------------------------------------

TEST_F(WritesTest, ManyNamesAreAppliedEachOnItsOwn) {
  const json answer = post("/authdata/PostDataByNames",
                           {{"array",
                             {{{"name", "addItemBy"}, {"parammaps", {{"name", "batch one"}}}},
                              {{"name", "addItemCode"}, {"parammaps", {{"name", "batch one"}, {"code", "c-batch"}}}},
                              {{"name", "addItem"}, {"parammaps", {{"name", "batch three"}}}},
                              {{"name", "nosuch"}}}}});
  // The answer is keyed by statement name and msg stays "ok" although two entries failed. A failed
  // statement lists its bound values under param; an unknown name has an empty string there. The
  // duplicate arises because the first entry's row is already in the table when the second runs.
  EXPECT_EQ(answer, ok({{"addItemBy", {{"code", 200}, {"message", "success"}}},
                        {"addItemCode",
                         {{"code", 500},
                          {"message", "Duplicate entry 'batch one' for key 'uk_item_name'"},  // not translated
                          {"param", {"batch one", "c-batch"}}}},
                        {"addItem", {{"code", 200}, {"message", "success"}}},
                        {"nosuch", {{"code", 500}, {"message", "sql没有找到"}, {"param", ""}}}}));
  EXPECT_EQ(rows("SELECT name, code, who FROM item WHERE name LIKE 'batch %' ORDER BY name"),
            (Rows{{"batch one", "NULL", "alice"}, {"batch three", "NULL", "NULL"}}));
}

TEST_F(WritesTest, ManyNamesWithoutAnArrayAnswerNothing) {
  // The bodies are, in order: no "array" member, an object in its place, a string in its place,
  // and a bare array as the whole body.
  for (const json& body : {json::object(), json{{"array", {{"name", "addItem"}}}}, json{{"array", "addItem"}},
                           json::array({{{"name", "addItem"}}})}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(post("/authdata/PostDataByNames", body), ok(json::object()));
  }
}

// --- PostDataByNameForm --------------------------------------------------

TEST_F(WritesTest, FormRunsTheNamedStatement) {
  // This endpoint has an envelope of its own, in which success is 1 even when errorNo reports a
  // failure.
  auto eq = [](int errorNo, const char* message, const json& results) {
    return json{{"code", 200}, {"errorNo", errorNo}, {"message", message}, {"results", results}, {"success", 1}};
  };
  const json answer = form("name=formStamp&extra=1");
  const Rows row = rows("SELECT id FROM item WHERE name = 'from form'");
  ASSERT_EQ(row.size(), 1u) << answer.dump();
  // LastInsertId is a number here, unlike the string that PostDataByName answers.
  EXPECT_EQ(answer,
            eq(0, "ok", {{"LastInsertId", std::stoll(row[0][0])}, {"RowsAffected", 1}, {"result", json::object()}}));

  // For an unknown name errorNo stays 0, so only the text in results tells it from a statement
  // that ran.
  EXPECT_EQ(form("name=nosuch"), eq(0, "ok", "后台没有数据接口"));
  // formStamp inserts a fixed name, so this second run collides with the row from the first call
  // above and depends on it. The database's message comes back in full, not shortened.
  EXPECT_EQ(form("name=formStamp"), eq(1, "fail", "Duplicate entry 'from form' for key 'uk_item_name'"));
}

// --- PostRJSBData / PostRJSBDatas ----------------------------------------

TEST_F(WritesTest, PlanUpdateRunsTheFourSteps) {
  // The steps are the counter, d1, the planexec row and d2, each a catalogue statement. Reading
  // both tables afterwards accounts for all four: downloaded goes from 0 to 1, d1 and d2 are set,
  // and kind is "one".
  EXPECT_EQ(post("/authdata/PostRJSBData", {{"parammaps", {{"planid", 1}, {"d1", "a"}, {"d2", "b"}}}}), ok("ok"));
  EXPECT_EQ(planRow(1), (Rows{{"1", "1", "a", "b"}}));
  EXPECT_EQ(execRow(1), (Rows{{"1", "one"}}));
}

TEST_F(WritesTest, PlanUpdateThatFailsLeavesNoStep) {
  const Rows before = plans();
  EXPECT_EQ(post("/authdata/PostRJSBData", {{"name", "x"}}), fail("参数解析失败"));
  EXPECT_EQ(plans(), before);

  // Plan 9 was executed before: the third step fails after the first two ran.
  EXPECT_EQ(post("/authdata/PostRJSBData", {{"parammaps", {{"planid", 9}, {"d1", "a"}, {"d2", "b"}}}}),
            fail("该计划已执行"));
  EXPECT_EQ(plans(), before);
}

TEST_F(WritesTest, PlanUpdatesForSeveralSetsShareOneTransaction) {
  auto set = [](int plan) { return json{{"parammaps", {{"planid", plan}, {"d1", "a"}, {"d2", "b"}}}}; };
  // Here the V2 statements run. Their "v2:" prefix and the kind "many" show that the single-set
  // statements were not used instead.
  EXPECT_EQ(post("/authdata/PostRJSBDatas", json::array({set(3), set(4)})), ok("ok"));
  EXPECT_EQ(planRow(3), (Rows{{"3", "1", "v2:a", "v2:b"}}));
  EXPECT_EQ(planRow(4), (Rows{{"4", "1", "v2:a", "v2:b"}}));
  EXPECT_EQ(execRow(4), (Rows{{"4", "many"}}));

  Rows before = plans();
  // An empty list has nothing to run and still counts as a success.
  EXPECT_EQ(post("/authdata/PostRJSBDatas", json::array()), ok("ok"));
  // Plan 5 passes all its steps, then plan 9 hits uk_planexec, and the rollback takes plan 5 back
  // as well.
  EXPECT_EQ(post("/authdata/PostRJSBDatas", json::array({set(5), set(9)})), fail("该计划已执行"));
  EXPECT_EQ(plans(), before);  // nothing of plan 5 either

  // A set without parameters ends the request; the sets before it stay.
  EXPECT_EQ(post("/authdata/PostRJSBDatas", json::array({set(6), {{"planid", 8}}, set(8)})), fail("参数解析失败"));
  // Unlike a database error, a set without parammaps does not undo earlier work: plan 6 keeps its
  // changes.
  EXPECT_EQ(planRow(6), (Rows{{"6", "1", "v2:a", "v2:b"}}));
  // Plan 8 appears in both the malformed set and the valid one after it; its untouched row shows
  // that neither was applied.
  EXPECT_EQ(planRow(8), (Rows{{"8", "0", "NULL", "NULL"}}));
}

TEST_F(WritesTest, PlanUpdateWithAStepMissingFromTheCatalogueChangesNothing) {
  const struct {
    const char* path;
    const char* step;
    json body;
  } cases[] = {
      {"/authdata/PostRJSBData", "updated2YJ", {{"parammaps", {{"planid", 2}}}}},
      {"/authdata/PostRJSBDatas", "updated2YJV2", json::array({{{"parammaps", {{"planid", 7}}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Rows before = plans();
    // Declared inside the loop, so the step is back in the catalogue before the next case. The
    // step taken out is the last of the four, so any earlier step that ran and stayed would show
    // up in plans().
    StepMissing missing(c.step);
    // This is the database's own message for an empty statement.
    EXPECT_EQ(post(c.path, c.body), fail("Query was empty"));
    EXPECT_EQ(plans(), before);
  }
}

// --- UpdateDataRelation --------------------------------------------------

json relation(const json& key, const json& values) {
  // The body names the table, the key column with its value, and the value column; values is the
  // complete set the key should have afterwards, not a list of additions.
  return {{"name", "rel"}, {"dataname", "k"}, {"datavalue", key}, {"valuename", "v"}, {"values", values}};
}
// RowsAffected counts the removed rows only; inserted values do not show up in the answer.
json deleted(int rows) {
  return ok({{"LastInsertId", "0"}, {"LastInsertIdStr", 0}, {"RowsAffected", rows}, {"result", json::object()}});
}

TEST_F(WritesTest, RelationOfAKeyBecomesTheGivenValues) {
  // Key 7 starts with 2 and 3. Going to 1 and 2 adds 1 and removes 3, so the count is 1, and keys
  // 8 and 9 stay as they were.
  EXPECT_EQ(post("/authdata/UpdateDataRelation", relation(7, json::array({1, 2}))), deleted(1));
  EXPECT_EQ(relations(), (Rows{{"7", "1"}, {"7", "2"}, {"8", "3"}, {"8", "4"}, {"9", "5"}}));

  // The key may also be sent as a string, and an empty list removes every value of that key, here
  // 3 and 4.
  EXPECT_EQ(post("/authdata/UpdateDataRelation", relation("8", json::array())), deleted(2));
  EXPECT_EQ(relations(), (Rows{{"7", "1"}, {"7", "2"}, {"9", "5"}}));
}

TEST_F(WritesTest, RelationEditRefusalsAndFailures) {
  const Rows before = relations();
  for (const char* field : {"name", "dataname", "valuename"}) {
    // Table and column names cannot be bound as placeholders, so they are checked by form. "1rel"
    // has only permitted characters and is still refused, for its leading digit.
    for (const char* identifier : {"", " ", "r l", "rel'", "rel`", "1rel", "rel;"}) {
      SCOPED_TRACE(std::string(field) + " [" + identifier + "]");
      // The body starts out valid and one field is replaced, so a refusal can only come from that
      // field.
      json body = relation(9, json::array({6}));
      body[field] = identifier;
      EXPECT_EQ(post("/authdata/UpdateDataRelation", body),
                fail("\"" + std::string(identifier) + "\" is not a plain identifier (letters, digits and _)"));
      EXPECT_EQ(relations(), before);
    }
  }
  // The second value breaks the table's check: the request stops there, the
  // first value's insert stays committed and nothing is removed.
  EXPECT_EQ(post("/authdata/UpdateDataRelation", relation(9, json::array({6, 500}))),
            fail(constraintFailed("chk_rel_v", "rel")));
  // 6 is below the limit of 100 and is stored, 500 is not, and the old value 5 remains because the
  // removal was not reached.
  Rows after = before;
  after.push_back({"9", "6"});
  // This sorts as text while relations() sorts as numbers. The two agree because all values here
  // have one digit; "10" would come before "9" in this sort.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(relations(), after);
}

// --- Every endpoint ------------------------------------------------------

TEST_F(WritesTest, MalformedBodiesAreAnsweredAndChangeNothing) {
  const char* const paths[] = {
      "/authdata/PostDataByName",  "/thi/PostDataByName",          "/customreport/PostDataByName",
      "/authdata/PostDataByNames", "/authdata/PostDataByNameForm", "/authdata/PostRJSBData",
      "/authdata/PostRJSBDatas",   "/authdata/UpdateDataRelation",
  };
  // Besides broken JSON, the list has valid JSON of the wrong shape (null, a string, nested
  // arrays, an object as name) and bytes that are not UTF-8.
  const char* const bodies[] = {"",        "{", "{\"name\":", "null", "\"addItem\"", "[[]]", "{\"name\":{\"a\":1}}",
                                "\xff\xfe"};
  // Taken once before all 64 combinations, so a failure below tells that some body wrote a row,
  // but not which one.
  const Rows before[] = {items(), plans(), relations()};
  for (const char* path : paths) {
    for (const char* body : bodies) {
      SCOPED_TRACE(std::string(path) + " " + body);
      const json answer = app->postRaw(path, body, alice);
      // Only the code is compared, because msg and data for a body without usable content differ
      // between the endpoints.
      EXPECT_EQ(answer["code"], 200) << answer.dump();
    }
  }
  EXPECT_EQ(items(), before[0]);
  EXPECT_EQ(plans(), before[1]);
  EXPECT_EQ(relations(), before[2]);
}

}  // namespace
