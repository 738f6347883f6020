/*
 * Posts batches of named statements to a running server and compares both the JSON answer and the
 * rows left behind. The builders turn short values into the nodes a batch is made of, and the
 * database helpers query the tables through the pool, so a result is checked apart from what the
 * endpoint reports. One server and one token serve the whole suite; the tables that batches write
 * are emptied before every test, and again between cases where row counts or new ids matter. The
 * tests of value resolution and of result texts skip the request and call the api functions
 * directly.
 */
#include "api/batch.hpp"

#include <gtest/gtest.h>

#include "db/catalogue.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "host/config.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// A header with lines, a table of notes that batches write values into, three pens to query.
constexpr const char* setup = R"sql(
CREATE TABLE hdr (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, pastureid VARCHAR(20) NOT NULL, emp VARCHAR(50) NOT NULL);
CREATE TABLE line (id BIGINT NOT NULL PRIMARY KEY, headerid BIGINT NOT NULL, qty VARCHAR(20) NOT NULL,
                   code VARCHAR(20) NOT NULL, UNIQUE KEY uk_line_code (code));
CREATE TABLE note (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v VARCHAR(100) NOT NULL);
CREATE TABLE pen (id INT NOT NULL PRIMARY KEY);
INSERT INTO pen VALUES (1), (2), (3);
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('hdr', 'INSERT INTO hdr (pastureid, emp) VALUES (?, ?)', 'pastureid, emp'),
  ('line', 'INSERT INTO line (id, headerid, qty, code) VALUES (?, ?, ?, ?)', 'snowid, headerid, qty, code'),
  ('note', 'INSERT INTO note (v) VALUES (?)', 'v'),
  ('noteCount', 'SELECT COUNT(*) AS n FROM note', NULL),
  ('pens', 'SELECT id FROM pen ORDER BY id', NULL),
  ('penCol', 'SELECT CONCAT(''pen'', id) AS col FROM pen ORDER BY id', NULL),
  ('check', 'SELECT ? AS vmsg', 'vmsg');
INSERT INTO err_msg (err, msg) VALUES ('Duplicate entry :uk_line_code''', '编码重复');
)sql";

// `value` may be a literal or a reference such as "@p.id", which the server resolves when the node
// runs. Without a "resultname" the node answers, and is looked up, under "note".
json note(const json& value) { return {{"name", "note"}, {"type", "e"}, {"parammaps", {{"v", value}}}}; }

// A header and a line per element of `list` ({"qty", "code"}), the lines carrying the header's id.
json headerAndLines(const json& list) {
  // Node "lines" has no type, so it runs no statement and its children run once per element of
  // `list`. "@lines.qty" is found as column qty of the current element, while "@hdr.LastInsertId"
  // reaches back to the first node, so the header has to stand before the lines. The empty snowid
  // is filled by the server with a new id.
  return json::array({
      {{"name", "hdr"},
       {"type", "e"},
       {"parammaps", {{"pastureid", "@common.pastureid"}, {"emp", "@common.jwt_username"}}}},
      {{"name", "lines"},
       {"resultmaps", {{"list", list}}},
       {"children", json::array({{{"name", "line"},
                                  {"type", "e"},
                                  {"parammaps",
                                   {{"snowid", ""},
                                    {"headerid", "@hdr.LastInsertId"},
                                    {"qty", "@lines.qty"},
                                    {"code", "@lines.code"}}}}})}},
  });
}

// Quantities count from 1: codes {"a", "b"} give [{"qty": 1, "code": "a"}, {"qty": 2, "code":
// "b"}]. A code given twice breaks the unique key uk_line_code, which is how a test makes a chosen
// line fail.
json lineList(const std::vector<std::string>& codes) {
  json list = json::array();
  for (size_t i = 0; i < codes.size(); ++i) list.push_back({{"qty", i + 1}, {"code", codes[i]}});
  return list;
}

// The first column of every row, as text.
std::vector<std::string> column(const std::string& sql) {
  auto rs = testing_support::AppSuite::context().pool.query(sql, {}, db::Delivery::Typed);
  // A failed query comes back as a single text, so the caller's comparison fails and prints the
  // database's message, and count() can still take element 0.
  if (!rs) return {"error: " + rs.error().message};
  std::vector<std::string> out;
  for (const db::Row& row : rs->rows) {
    out.push_back(std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          // The branches must be `if constexpr`: the lambda is instantiated for every alternative
          // of the value, and std::to_string would not compile for a string. A NULL or another
          // type gives "?", which no expectation matches.
          if constexpr (std::is_same_v<T, std::string>)
            return x;
          else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>)
            return std::to_string(x);
          else
            return "?";
        },
        row[0]));
  }
  return out;
}
// The argument is pasted in after FROM, so it may also be a derived table with an alias or a table
// name followed by a WHERE clause. COUNT(*) without grouping yields one row even for an empty
// table, so element 0 exists.
std::string count(const std::string& table) { return column("SELECT COUNT(*) FROM " + table)[0]; }
// Ids are handed out in ascending order within a batch, so sorting by id shows the order in which
// the notes were written.
std::vector<std::string> notes() { return column("SELECT v FROM note ORDER BY id"); }

const json done = {{"code", 200}, {"data", "成功执行！"}, {"msg", "ok"}};
// A failed batch still has code 200; only "msg" tells it from a success, and "data" carries the
// reason.
json failed(const std::string& message) { return {{"code", 200}, {"data", message}, {"msg", "fail"}}; }

class BatchTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    start("batch", setup);
    alice = AppServer::token("alice");
  }
  // Tests commit rows to tables the whole suite shares, so each one starts by clearing them.
  void SetUp() override { empty(); }

  static void empty() {
    for (const char* table : {"hdr", "line", "note"}) {
      // TRUNCATE also restarts AUTO_INCREMENT, unlike DELETE. The sibling case in
      // NodeTypesDecideWhatRuns needs that: it expects the second note written to have id 2. Table
      // pen is left out because batches only read it.
      ASSERT_TRUE(testing_support::AppSuite::context().pool.exec(std::string("TRUNCATE TABLE ") + table, {}));
    }
  }
  static json batch(const json& common, const json& data) {
    return app->post("/authdata/ExecDataByConfig", {{"common", common}, {"data", data}}, alice);
  }

  inline static std::string alice;
};

TEST_F(BatchTest, HeaderAndLinesShareTheHeadersIdAndTheAnswerListsTheNodes) {
  // The quantity comes as a fraction, as text and as a whole number; the column is VARCHAR, so the
  // stored texts 2.5, 2.5 and 3 show how each was converted.
  const json list = json::parse(R"([{"qty": 2.5, "code": "a"}, {"qty": "2.5", "code": "b"}, {"qty": 3, "code": "c"}])");
  // The caller's name replaces the one the client sends.
  const json answer =
      batch({{"pastureid", "3"}, {"jwt_username", "mallory"}, {"returnmap", "1"}}, headerAndLines(list));
  // Stops here on failure, because "data" would then be a text and indexing it below would throw.
  ASSERT_EQ(answer["msg"], "ok") << answer.dump();

  const json& data = answer["data"];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["resultname"], "hdr");  // a top-level node's own name
  // LastInsertId is a JSON text, and this conversion throws if it is not; RowsAffected in the next
  // check is a number.
  const std::string header = data[0]["resultmaps"]["LastInsertId"];
  EXPECT_EQ(data[0]["resultmaps"]["RowsAffected"], 1);
  EXPECT_EQ(column("SELECT CONCAT(id, '|', pastureid, '|', emp) FROM hdr"),
            std::vector<std::string>{header + "|3|alice"});
  EXPECT_EQ(column("SELECT CONCAT(headerid, '|', qty, '|', code) FROM line ORDER BY code"),
            (std::vector<std::string>{header + "|2.5|a", header + "|2.5|b", header + "|3|c"}));
  EXPECT_EQ(count("(SELECT DISTINCT id FROM line WHERE id > 1000000) ids"), "3");  // new ids of their own

  ASSERT_EQ(data[1]["resultmaps"]["list"].size(), 3u);
  for (const json& row : data[1]["resultmaps"]["list"]) {
    // A child's "resultmaps" is an array, where a top-level statement has an object. LastInsertId
    // is "0" because line.id is not AUTO_INCREMENT: the id was supplied with the insert, so the
    // database generated none.
    EXPECT_EQ(row["children"],
              json::parse(R"([{"resultname": "line", "resultmaps": [{"result": {}, "LastInsertId": "0"}]}])"));
  }
}

TEST_F(BatchTest, ReturnmapChoosesBetweenTheNodesAndASuccessText) {
  const struct {
    json common;
    bool nodes;
  } cases[] = {
      {json::object(), false},
      {{{"returnmap", ""}}, false},
      {{{"returnmap", "1"}}, true},
      {{{"returnmap", true}}, true},
  };
  // A missing or empty "returnmap" gives the fixed text, while "1" and true both give the nodes.
  // Notes pile up across the cases, which is harmless as only the answer is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.common.dump());
    json named = note("b");
    // "resultname" takes precedence over "name" in the answer, so two nodes running the same
    // statement can be told apart.
    named["resultname"] = "mine";
    const json answer = batch(c.common, json::array({note("a"), named}));
    if (!c.nodes) {
      EXPECT_EQ(answer, done);
      continue;
    }
    ASSERT_EQ(answer["msg"], "ok");
    ASSERT_EQ(answer["data"].size(), 2u);
    EXPECT_EQ(answer["data"][0]["resultname"], "note");
    EXPECT_EQ(answer["data"][1]["resultname"], "mine");
    EXPECT_EQ(answer["data"][1]["resultmaps"]["RowsAffected"], 1);
  }
}

TEST_F(BatchTest, NodeTypesDecideWhatRuns) {
  // Ids 7 and 8 do not occur in table pen, so the notes written reveal whether the children ran
  // over this list or over rows queried from pen.
  const json ownList = {{"list", {{{"id", 7}}, {{"id", 8}}}}};
  json named = note("child");
  named["resultname"] = "prev";
  json topPrev = note("top");
  // Both the top-level node and the child are called "prev". The top one inserts id 1 and the
  // child id 2, so a third note reading "2" proves that the sibling was chosen.
  topPrev["resultname"] = "prev";
  const struct {
    const char* what;
    json nodes;
    std::vector<std::string> notes;
  } cases[] = {
      {"s1: children for the first row", {{{"name", "pens"}, {"type", "s1"}, {"children", {note("@p.id")}}}}, {"1"}},
      {"sm: children for every row",
       {{{"name", "pens"}, {"type", "sm"}, {"children", {note("@p.id")}}}},
       {"1", "2", "3"}},
      {"no type: children over its own list",
       {{{"name", "pens"}, {"resultmaps", ownList}, {"children", {note("@p.id")}}}},
       {"7", "8"}},
      {"another type is none",
       {{{"name", "pens"}, {"type", "x"}, {"resultmaps", ownList}, {"children", {note("@p.id")}}}},
       {"7", "8"}},
      {"a statement the catalogue lacks runs nothing",
       {{{"name", "nosuch"}, {"type", "e"}}, {{"name", "nosuch"}, {"type", "s1"}, {"children", {note("x")}}}},
       {}},
      {"e runs no children",
       {{{"name", "note"}, {"type", "e"}, {"parammaps", {{"v", "top"}}}, {"children", {note("child")}}}},
       {"top"}},
      {"an empty validation message lets the batch go on",
       {{{"name", "check"}, {"type", "v"}, {"parammaps", {{"vmsg", ""}}}}, note("after")},
       {"after"}},
      {"an earlier e sibling is found before the top-level node of its name",
       {topPrev,
        {{"name", "x"},
         {"resultmaps", {{"list", {json::object()}}}},
         {"children", {named, note("@prev.LastInsertId")}}}},
       {"top", "child", "2"}},
      {"an s1 sibling's column",
       {{{"name", "x"},
         {"resultmaps", {{"list", {json::object()}}}},
         {"children", {{{"name", "penCol"}, {"type", "s1"}, {"resultname", "prev"}}, note("@prev.col")}}}},
       {"pen1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    empty();
    // Every case succeeds, even the one naming statements the catalogue lacks, so only the notes
    // show which nodes really ran.
    EXPECT_EQ(batch(json::object(), c.nodes), done);
    EXPECT_EQ(notes(), c.notes);
  }
}

// In the failing case the header and lines a and b are already inserted when the third line hits
// the unique key, so counts of 0 and 0 mean they were rolled back. The answer carries the err_msg
// text set up for that key in place of the database's own message.
TEST_F(BatchTest, AFailingRowUndoesTheWholeBatch) {
  const struct {
    std::vector<std::string> codes;
    json answer;
    const char *headers, *lines;
  } cases[] = {
      {{"a", "b", "a", "d", "e"}, failed("编码重复"), "0", "0"},  // the third line repeats a unique code
      {{"a", "b", "c", "d", "e"}, done, "1", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    empty();
    EXPECT_EQ(batch(json::object(), headerAndLines(lineList(c.codes))), c.answer);
    EXPECT_EQ(count("hdr"), c.headers);
    EXPECT_EQ(count("line"), c.lines);
  }
}

// Statement check returns its parameter as vmsg, so the node itself supplies the message. A text
// that is not empty ends the batch: the note before it is undone and the one after it never
// remains.
TEST_F(BatchTest, AValidationMessageFailsTheBatchWithThatMessage) {
  const json answer = batch(
      json::object(),
      json::array(
          {note("before"), {{"name", "check"}, {"type", "v"}, {"parammaps", {{"vmsg", "库存不足"}}}}, note("after")}));
  EXPECT_EQ(answer, failed("库存不足"));
  EXPECT_EQ(notes(), std::vector<std::string>{});
}

TEST_F(BatchTest, QueriesReadOutsideTheBatchsTransaction) {
  const json answer = batch({{"returnmap", "1"}}, json::array({note("x"), {{"name", "noteCount"}, {"type", "s1"}}}));
  ASSERT_EQ(answer["msg"], "ok");
  // A query node's "resultmaps" is an array of rows, hence the [0]. Had the query shared the
  // batch's transaction, it would have counted the note just inserted and given 1.
  EXPECT_EQ(endpoint::textOf(answer["data"][1]["resultmaps"][0]["n"]), "0");  // the insert is not committed yet
  EXPECT_EQ(notes(), std::vector<std::string>{"x"});
}

TEST_F(BatchTest, ValuesResolveFromCommonParentSiblingsAndEarlierNodes) {
  json common = {{"pastureid", "3"}, {"x", "X"}};
  json noCommon = json::object();
  // Top-level results keep an object in "resultmaps", whereas the siblings below keep an array of
  // rows. Names "ins" and "blank" occur in both, so the expected value tells which of the two was
  // consulted.
  json topNodes = json::array({
      {{"resultname", "ins"}, {"resultmaps", {{"LastInsertId", "41"}, {"RowsAffected", 1}}}},
      {{"name", "later"}, {"type", "e"}},  // has not run
      {{"resultname", "blank"}, {"resultmaps", {{"v", "top"}}}},
  });
  const json siblings = json::parse(R"([
      {"resultname": "prev", "resultmaps": [{"result": {}, "LastInsertId": "77"}]},
      {"resultname": "rows", "resultmaps": [{"col": "c1"}, {"col": "c2"}]},
      {"resultname": "ins", "resultmaps": [{"LastInsertId": "99"}]},
      {"resultname": "blank", "resultmaps": [{"v": ""}]}])");
  const json none = nullptr;
  const api::Scope run{common, topNodes}, bare{noCommon, topNodes};
  // The lookup order these cases fix is common, then a column of the parent row whatever name
  // precedes the dot, then siblings, then top-level nodes. An unknown member of common leaves the
  // reference text as it is, but an unknown node gives an empty text. A literal 12.9 is cut to
  // "12", while 2.5 read from a parent row stays "2.5".
  const struct {
    json value;
    const api::Scope& run;
    json parentRow;  // null: a top-level node
    std::string expected;
  } cases[] = {
      {"@common.pastureid", run, none, "3"},
      {"@common.pastureid", bare, none, "@common.pastureid"},
      {"COMMON.x", run, none, "X"},
      {"abc", run, none, "abc"},
      {12.9, run, none, "12"},
      {7, run, none, "7"},
      {true, run, none, ""},
      {nullptr, run, none, ""},
      {"x@y", run, none, "x@y"},
      {"a.b@c", run, none, "a.b@c"},
      {"@ins.LastInsertId", run, none, "41"},
      {"@later.LastInsertId", run, none, ""},
      {"@nobody.k", run, none, ""},
      {"@p.qty", run, {{"qty", 2.5}}, "2.5"},
      {"@p.qty", run, {{"qty", "2.5"}}, "2.5"},
      {"@p.qty", run, {{"qty", 3}}, "3"},
      {"@prev.LastInsertId", run, json::object(), "77"},
      {"@rows.col", run, json::object(), "c1"},
      {"@ins.LastInsertId", run, json::object(), "99"},  // the sibling before the top-level node
      {"@common.x", run, {{"x", "row"}}, "X"},
      {"@blank.v", run, json::object(), ""},  // the sibling matched: its empty value wins
      {"@blank.v", run, none, "top"},
      {"@x.qty", run, {{"qty", "from row"}}, "from row"},  // a parent column comes before any result
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " " + c.parentRow.dump());
    // Works on a copy, since the cases share `run` and the pointers set below must not carry over
    // to a later top-level case.
    api::Scope scope = c.run;
    // Row and siblings are set together, as for a child node. An empty object is still a parent
    // row, one without columns, so "@ins.LastInsertId" gives "99" there but "41" at the top level.
    if (!c.parentRow.is_null()) {
      scope.parentRow = &c.parentRow;
      scope.siblings = &siblings;
    }
    EXPECT_EQ(api::resolveValue(&c.value, scope), c.expected);
  }
  EXPECT_EQ(api::resolveValue(nullptr, run), "");  // no such member
  const json emptyRows = json::parse(R"([{"resultname": "r", "resultmaps": []}])");
  const json ref = "@r.id";
  // A node that ran but found no rows has no first row to read, so the reference gives an empty
  // text.
  EXPECT_EQ(api::resolveValue(&ref, api::Scope{common, emptyRows}), "");
}

TEST_F(BatchTest, ResultValuesAsText) {
  const struct {
    json value;
    const char* text;
  } cases[] = {
      {"x", "x"}, {7, "7"}, {1.5, "1.5E+00"}, {100.0, "1E+02"}, {nullptr, ""}, {true, ""}, {json{{"a", 1}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // Fractional numbers come out in exponent form, even the round 100.0 as 1E+02, while integers
    // stay plain. Null, booleans and objects become empty.
    EXPECT_EQ(api::interfacetostring(c.value), c.text);
  }
}

TEST_F(BatchTest, BadInputFailsWithoutHarm) {
  // The closing brackets added below match these in number, so the nesting depth is the only thing
  // wrong with that body.
  const std::string deep(100000, '[');
  const struct {
    std::string body;
    const char* msg;
    std::string data;  // for a parse error: a part of it
  } cases[] = {
      {"not json", "fail", "json: not JSON from line 1, column 2 on"},
      {"", "fail", "json: the text ends before its value does"},
      {R"({"data": 1e500})", "fail", "json: a number out of range at line 1, column 10"},
      {R"({"data": [)" + deep + std::string(deep.size(), ']') + "]}", "fail", "json: nested deeper than 512 levels"},
      {"[1, 2]", "fail", "json: cannot unmarshal array into an object"},
      {R"({"common": "x", "data": {"name": "note"}})", "ok", "成功执行！"},
      {R"({"data": [1, "x", null, [], {"name": "note", "type": "e", "parammaps": {"v": "kept"}}]})", "ok",
       "成功执行！"},
  };
  for (const auto& c : cases) {
    // The nested body is over 200000 characters long, so the trace shows just its start.
    SCOPED_TRACE(c.body.substr(0, 80));
    const json answer = app->postRaw("/authdata/ExecDataByConfig", c.body, alice);
    EXPECT_EQ(answer["code"], 200);
    EXPECT_EQ(answer["msg"], c.msg);
    ASSERT_TRUE(answer["data"].is_string()) << answer.dump();
    EXPECT_NE(answer["data"].get<std::string>().find(c.data), std::string::npos) << answer["data"];
  }
  // The tables are not emptied between the cases, so this single note also proves that none of the
  // other bodies wrote anything. The last body's elements that are not objects were skipped and
  // its one real node still ran.
  EXPECT_EQ(notes(), std::vector<std::string>{"kept"});
}

TEST_F(BatchTest, ChildrenNestDeeperThanTheBoundFailAndRollBack) {
  const struct {
    int levels;
    json answer;
    const char* headers;
    std::vector<std::string> notes;
  } cases[] = {
      {api::maxBatchDepth, done, "1", {"deep"}},
      {api::maxBatchDepth + 1, failed("children nested deeper than 32 levels"), "0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    empty();
    json node = note("deep");
    for (int i = 0; i < c.levels; ++i) {
      // Each level has no type and a list of one empty row, so its children run exactly once and
      // the note sits `levels` deep.
      node = {{"name", "level"}, {"resultmaps", {{"list", {json::object()}}}}, {"children", {node}}};
    }
    // Puts a header in front of the deep node. With one level too many its count must be 0, which
    // shows that the depth error undoes the rest of the batch too. The empty list adds no lines.
    json data = headerAndLines(json::array());
    data.push_back(node);
    EXPECT_EQ(batch(json::object(), data), c.answer);
    EXPECT_EQ(count("hdr"), c.headers);
    EXPECT_EQ(notes(), c.notes);
  }
}

TEST_F(BatchTest, AThousandChildRowsComplete) {
  std::vector<std::string> codes;
  for (int i = 0; i < 1000; ++i) codes.push_back("c" + std::to_string(i));
  EXPECT_EQ(batch(json::object(), headerAndLines(lineList(codes))), done);
  // The subquery must yield a single id: with two headers the query would fail and the error text
  // would not equal "1000". So this checks one header and a thousand lines tied to it.
  EXPECT_EQ(count("line WHERE headerid = (SELECT id FROM hdr)"), "1000");
}

}  // namespace
