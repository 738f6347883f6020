#include "api/reads.hpp"

#include <gtest/gtest.h>

#include "db/catalogue.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// 35 cows in pens 0..2 (pen = id % 3), 1200 readings, and the catalogue rows the tests read.
constexpr const char* setup = R"sql(
CREATE TABLE cow (id INT NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL, pen INT NOT NULL);
INSERT INTO cow (id, name, pen)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 35)
  SELECT i, CONCAT('cow', i), i % 3 FROM n;
CREATE TABLE reading (id INT NOT NULL PRIMARY KEY);
SET SESSION max_recursive_iterations = 2000;
INSERT INTO reading (id)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) SELECT i FROM n;
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('cows', 'SELECT id, name FROM cow ORDER BY id', NULL),
  ('cowsInPen', 'SELECT id FROM cow WHERE pen = ? ORDER BY id', 'pen'),
  ('readings', 'SELECT id FROM reading ORDER BY id', NULL),
  ('whoami', 'SELECT ? AS who', 'jwt_username'),
  ('ghost', 'SELECT * FROM ghost', NULL),
  ('phantom', 'SELECT * FROM phantom', NULL),
  ('twoStatements', 'SELECT 1; SELECT 2', NULL),
  ('formValues', 'SELECT ? AS v, ? AS who', 'v, JwtUserName'),
  ('getAccuracySLCLDate', 'SELECT id, ? AS who FROM cow WHERE id <= ? ORDER BY id', 'jwt_username, upto');
INSERT INTO err_msg (err, msg) VALUES (CONCAT('Table ''', DATABASE(), '.ghost'' doesn''t exist'), '没有这个表');
)sql";

// The registered media type of .xlsx workbooks. The JSON endpoints send it, while the form
// endpoint answers with application/octet-stream.
constexpr const char* xlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// One member of every row, as text (a plain query gives numbers as text, a prepared one as numbers).
std::vector<std::string> column(const json& rows, const char* key) {
  std::vector<std::string> out;
  for (const json& row : rows) out.push_back(endpoint::textOf(row.at(key)));
  return out;
}
std::vector<std::string> texts(const json& values) {
  std::vector<std::string> out;
  for (const json& value : values) out.push_back(endpoint::textOf(value));
  return out;
}
std::vector<std::string> ids(int first, int last, int step = 1) {
  std::vector<std::string> out;
  for (int i = first; i <= last; i += step) out.push_back(std::to_string(i));
  return out;
}

// Paths that must answer alike. The one under /thi is called with an empty token, so it has no
// caller to bind.
const struct {
  const char* path;
  bool withToken;
} readPaths[] = {
    {"/authdata/GetDataByName", true},
    {"/authdata/GetDataBySqlIN", true},
    {"/thi/GetDataByName", false},
};

class ReadsTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    // The statements this suite reads through /thi/GetDataByName.
    start("reads", setup, [](setting::Settings& s) { s.server.TokenFreeStatements = {"cows", "whoami"}; });
    alice = AppServer::token("alice");
  }

  static json read(const json& body, const std::string& path = "/authdata/GetDataByName") {
    return app->post(path, body, alice);
  }
  static httplib::Result form(const std::string& target, const std::string& body) {
    return app->client().Post(target, {{"token", alice}}, body, "application/x-www-form-urlencoded");
  }
  static json formJson(const std::string& body, const std::string& target = "/authdata/GetDataByNameForm") {
    auto res = form(target, body);
    if (!res) return "no answer";
    // Parsing is told not to throw: a body that is not JSON becomes a discarded value, which
    // equals no expected answer.
    return json::parse(res->body, nullptr, false);
  }
  static std::string missingTable(const std::string& table) {
    // The server puts the database name into its message, so it is taken from the running
    // application. The err_msg row in the setup builds the same text with DATABASE().
    return "Table '" + app->database().name() + "." + table + "' doesn't exist";
  }

  inline static std::string alice;
};

TEST_F(ReadsTest, PagesAreCountedFromOneOnEveryReadPath) {
  const struct {
    json paging;
    int first, last;
    json pageNum;  // null: absent
    int pageSize;
  } cases[] = {
      {{{"offset", 2}, {"pagecount", 10}}, 11, 20, 2, 10},
      {{{"offset", 0}, {"pagecount", 10}}, 1, 10, 1, 10},
      {{{"offset", 1}, {"pagecount", 10}}, 1, 10, 1, 10},
      {{{"offset", "2"}, {"pagecount", "10"}}, 11, 20, 2, 10},
      {{{"offset", 4}, {"pagecount", 10}}, 31, 35, 4, 10},
      {{{"offset", 2}, {"pagecount", 10.5}}, 1, 35, nullptr, 0},  // not an integer: no paging
      {json::object(), 1, 35, nullptr, 0},
      // Below the first page is the first page; a negative page size pages nothing.
      {{{"offset", -3}, {"pagecount", 10}}, 1, 10, 1, 10},
      {{{"offset", INT64_MIN}, {"pagecount", 20}}, 1, 20, 1, 20},
      {{{"offset", INT64_MAX}, {"pagecount", 20}}, 0, -1, INT64_MAX / 20 + 1, 20},
      {{{"offset", 2}, {"pagecount", -1}}, 1, 35, nullptr, 0},
      {{{"offset", INT64_MIN}, {"pagecount", INT64_MIN}}, 1, 35, nullptr, 0},
  };
  const int64_t errorTexts =
      std::stoll(testing_support::textRows(context().pool, "SELECT COUNT(*) FROM err_msg")[0][0]);
  for (const auto& p : readPaths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.path) + " " + c.paging.dump());
      json body = c.paging;
      body["name"] = "cows";
      const json answer = app->post(p.path, body, p.withToken ? alice : "");
      EXPECT_EQ(answer["code"], 200);
      EXPECT_EQ(answer["msg"], "ok");
      const json& data = answer["data"];
      EXPECT_EQ(column(data["list"], "id"), ids(c.first, c.last));
      if (c.first > 0) {
        EXPECT_EQ(endpoint::textOf(data["list"][0]["name"]), "cow" + std::to_string(c.first));
      }
      EXPECT_EQ(data["total"], 35);
      EXPECT_EQ(data["pageSize"], c.pageSize);
      EXPECT_EQ(data.contains("pageNum") ? data["pageNum"] : json(), c.pageNum);
    }
  }
  // No paging value ever made a statement the database refused.
  EXPECT_EQ(std::stoll(testing_support::textRows(context().pool, "SELECT COUNT(*) FROM err_msg")[0][0]), errorTexts);
}

TEST_F(ReadsTest, ReturnTypesShapeTheRows) {
  // Column lists stop at 1000 rows when no page size is given; the page object does not.
  json answer = read({{"name", "readings"}, {"returntype", "list"}, {"pagecount", 0}});
  EXPECT_EQ(texts(answer["data"]["lists"]["id"]), ids(1, 1000));
  // The total still counts the 200 rows that were cut from the lists.
  EXPECT_EQ(answer["data"]["total"], 1200);

  answer = read({{"name", "readings"}, {"returntype", "map"}, {"pagecount", 0}});
  EXPECT_EQ(answer["data"]["list"].size(), 1200u);

  // In this shape the column names come once and each row is a bare array in their order. Page 2
  // with two rows a page holds cows 3 and 4.
  answer = read({{"name", "cows"}, {"returntype", "listlist"}, {"offset", 2}, {"pagecount", 2}});
  EXPECT_EQ(answer["data"]["columnsname"], json::array({"id", "name"}));
  ASSERT_EQ(answer["data"]["list"].size(), 2u);
  EXPECT_EQ(texts(answer["data"]["list"][0]), (std::vector<std::string>{"3", "cow3"}));
  EXPECT_EQ(texts(answer["data"]["list"][1]), (std::vector<std::string>{"4", "cow4"}));
  EXPECT_EQ(answer["data"]["pageNum"], 2);
}

TEST_F(ReadsTest, UnknownNameAnswersNoData) {
  EXPECT_EQ(read({{"name", "nosuch"}}), json::parse(R"({"code":200,"data":null,"msg":"ok"})"));
  // An array has no name member, so it is answered like an unknown name: msg ok with null data,
  // not a failure.
  EXPECT_EQ(read(json::array()), json::parse(R"({"code":200,"data":null,"msg":"ok"})"));
}

TEST_F(ReadsTest, FailuresAnswerFailWithTheOperatorsMessage) {
  // phantom and ghost fail for the same reason, a missing table. Only ghost has an err_msg row
  // whose err equals the server's full message, so only its text is replaced.
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"phantom", missingTable("phantom")},  // not registered: the text itself
      {"ghost", "没有这个表"},               // registered in err_msg
      {"twoStatements", "can not have ;"},
  };
  for (const auto& c : cases) {
    // Asking for a page must not change how a failure is told.
    for (const json& pagecount : {json(0), json(10)}) {
      SCOPED_TRACE(std::string(c.name) + " " + pagecount.dump());
      EXPECT_EQ(read({{"name", c.name}, {"pagecount", pagecount}}),
                (json{{"code", 200}, {"data", c.message}, {"msg", "fail"}}));
    }
  }
}

TEST_F(ReadsTest, CallerIsBoundFromTheTokenNeverFromTheBody) {
  for (const auto& p : readPaths) {
    SCOPED_TRACE(p.path);
    const json answer =
        app->post(p.path, {{"name", "whoami"}, {"parammaps", {{"jwt_username", "mallory"}}}}, p.withToken ? alice : "");
    EXPECT_EQ(answer["data"]["list"], json::array({{{"who", p.withToken ? "alice" : ""}}}));
    // By position too: another user's name at the caller's place is passed over.
    const json positional = app->post(p.path, {{"name", "whoami"}, {"params", {"mallory"}}}, p.withToken ? alice : "");
    EXPECT_EQ(positional["data"]["list"], json::array({{{"who", p.withToken ? "alice" : ""}}}));
  }
}

TEST_F(ReadsTest, WorkbooksAreDownloads) {
  // The JSON endpoints use the fixed file name Workbook.xlsx, while the form endpoint names the
  // file after the statement.
  const struct {
    const char* path;
    const char* body;
    const char* requestType;
    const char* type;
    const char* disposition;
  } cases[] = {
      {"/authdata/GetDataByName", R"({"name":"cows","returntype":"xlsx"})", "application/json", xlsxType,
       "attachment; filename=Workbook.xlsx"},
      {"/authdata/GetDataBySqlIN", R"({"name":"cows","returntype":"xlsx"})", "application/json", xlsxType,
       "attachment; filename=Workbook.xlsx"},
      {"/authdata/GetDataByNameForm", "name=cows&page=xlsx", "application/x-www-form-urlencoded",
       "application/octet-stream", "attachment; filename=cows.xlsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = app->client().Post(c.path, {{"token", alice}}, c.body, c.requestType);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->get_header_value("Content-Disposition"), c.disposition);
    EXPECT_EQ(res->get_header_value("Content-Transfer-Encoding"), "binary");
    // An xlsx file is a ZIP archive, which begins with the letters PK; an error sent as JSON would
    // begin with a brace.
    EXPECT_EQ(res->body.substr(0, 2), "PK");
  }
}

TEST_F(ReadsTest, ManyNamesAreAnsweredByName) {
  json answer = read(json::array({
                         {{"name", "cowsInPen"}, {"parammaps", {{"pen", "1"}}}, {"offset", 2}, {"pagecount", 2}},
                         {{"name", "nosuch"}},
                         {{"name", "ghost"}},
                     }),
                     "/authdata/GetDataByNames");
  // The outer message stays ok although two of the three names fail. Each failure sits under its
  // own name with code 500, so the answer for cowsInPen is not lost.
  EXPECT_EQ(answer["msg"], "ok");
  const json& data = answer["data"];
  EXPECT_EQ(data.size(), 3u);
  // Pen 1 holds cows 1, 4, 7, 10 and so on to 34, twelve in all. With two rows a page, the second
  // page is 7 and 10.
  EXPECT_EQ(column(data["cowsInPen"]["list"], "id"), (std::vector<std::string>{"7", "10"}));
  EXPECT_EQ(data["cowsInPen"]["total"], 12);
  EXPECT_EQ(data["nosuch"], json::parse(R"({"code":500,"message":"sql没找到"})"));
  EXPECT_EQ(data["ghost"], (json{{"code", 500}, {"message", missingTable("ghost")}}));  // not translated

  // The same name twice: the later request's answer stays.
  answer = read(json::array({{{"name", "cowsInPen"}, {"parammaps", {{"pen", "1"}}}},
                             {{"name", "cowsInPen"}, {"parammaps", {{"pen", "2"}}}}}),
                "/authdata/GetDataByNames");
  EXPECT_EQ(column(answer["data"]["cowsInPen"]["list"], "id"), ids(2, 35, 3));

  // A single request object outside an array is not run; the answer is an empty object.
  EXPECT_EQ(read({{"name", "cows"}}, "/authdata/GetDataByNames"), json::parse(R"({"code":200,"data":{},"msg":"ok"})"));
}

TEST_F(ReadsTest, FormReadsPageByPageValue) {
  // page=list asks for column lists, which stop at 1000 of the 1200 readings here too.
  json answer = formJson("name=readings&page=list");
  EXPECT_EQ(answer["code"], 200);
  EXPECT_EQ(answer["errorNo"], 0);
  EXPECT_EQ(answer["message"], "ok");
  EXPECT_EQ(answer["success"], 1);
  EXPECT_EQ(answer["results"]["lists"]["id"].size(), 1000u);

  answer = formJson("name=cows");
  EXPECT_EQ(column(answer["results"]["list"], "id"), ids(1, 35));

  // page=1 turns paging on, while pageNum and pageSize carry the numbers: page 2 with five rows a
  // page is cows 6 to 10.
  answer = formJson("name=cows&page=1&pageNum=2&pageSize=5");
  EXPECT_EQ(column(answer["results"]["list"], "id"), ids(6, 10));
  EXPECT_EQ(answer["results"]["pageNum"], 2);
  EXPECT_EQ(answer["results"]["total"], 35);
}

TEST_F(ReadsTest, FormRefusalsAndFailures) {
  // Code 200 and success 1 stay the same in each of these answers, so a client has to look at
  // errorNo, message and results.
  auto eq = [](int errorNo, const char* message, const json& results) {
    return json{{"code", 200}, {"errorNo", errorNo}, {"message", message}, {"results", results}, {"success", 1}};
  };
  // Only the failing statement sets errorNo to 1. Refused page numbers say fail with errorNo 0,
  // and an unknown name even says ok with a text as its result. A missing pageNum is refused like
  // one that is not a number.
  const struct {
    const char* body;
    json answer;
  } cases[] = {
      {"name=cows&page=1&pageNum=x&pageSize=5", eq(0, "fail", "页码不是整数")},
      {"name=cows&page=1&pageSize=5", eq(0, "fail", "页码不是整数")},
      {"name=cows&page=1&pageNum=1&pageSize=x", eq(0, "fail", "每页行数不是整数")},
      {"name=nosuch", eq(0, "ok", "后台没有数据接口")},
      {"name=ghost", eq(1, "fail", missingTable("ghost"))},  // not translated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(formJson(c.body), c.answer);
  }
}

TEST_F(ReadsTest, FormValuesPreferTheBodyAndTheCallerComesFromTheToken) {
  // name and v stand in both the body and the query, and the body's values must win for both.
  // JwtUserName is written in another case here than in the other statements and still takes the
  // user from the token.
  json answer = formJson("name=formValues&v=body&JwtUserName=mallory", "/authdata/GetDataByNameForm?v=query&name=cows");
  EXPECT_EQ(answer["results"]["list"], json::parse(R"([{"v":"body","who":"alice"}])"));

  answer = formJson("name=formValues", "/authdata/GetDataByNameForm?v=query");
  EXPECT_EQ(answer["results"]["list"], json::parse(R"([{"v":"query","who":"alice"}])"));
}

TEST(SummaryName, GenreStatusAndDateChooseTheStatement) {
  // The status is the index into these lists. Genre 0 picks the first list, and 1 or an empty
  // genre the second; isdate 1 appends Date. Genre 0, status 2 and isdate 1 thus give
  // getAccuracyHNSDate.
  const char* const driver[] = {"getAccuracyJSY", "getAccuracyHFT", "getAccuracyHNS",
                                "getAccuracyHSC", "getAccuracyHCC", "getAccuracyMC"};
  const char* const other[] = {"getAccuracySCCJSY", "getAccuracySFT", "getAccuracySNS",
                               "getAccuracySSC",    "getAccuracySCC", "getAccuracySLCL"};
  for (int status = 0; status <= 5; ++status) {
    const std::string s = std::to_string(status);
    SCOPED_TRACE(s);
    EXPECT_EQ(api::summaryName("0", s, "0"), driver[status]);
    EXPECT_EQ(api::summaryName("0", s, "1"), std::string(driver[status]) + "Date");
    EXPECT_EQ(api::summaryName("1", s, ""), other[status]);
    EXPECT_EQ(api::summaryName("", s, "1"), std::string(other[status]) + "Date");
  }
  // The status is compared as text: 05 is not taken for 5. Without a match the name is empty.
  for (const char* status : {"6", "", "05", "-1", "a"}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(api::summaryName("0", status, "0"), "");
  }
}

TEST_F(ReadsTest, SummaryRunsTheChosenStatementWithParameterMapValues) {
  // The same values once as text and once as numbers. Genre 1, status 5 and isdate 1 lead to
  // getAccuracySLCLDate, where upto 3 leaves the cows 1 to 3.
  for (const json& parammaps : {json{{"genre", "1"}, {"status", "5"}, {"isdate", "1"}, {"upto", "3"}},
                                json{{"genre", 1}, {"status", 5}, {"isdate", 1}, {"upto", 3}}}) {
    SCOPED_TRACE(parammaps.dump());
    const json answer = read({{"parammaps", parammaps}}, "/authdata/summary");
    EXPECT_EQ(answer["msg"], "ok");
    EXPECT_EQ(column(answer["data"]["list"], "id"), ids(1, 3));
    EXPECT_EQ(column(answer["data"]["list"], "who"), (std::vector<std::string>(3, "alice")));
  }
  EXPECT_EQ(read({{"parammaps", {{"genre", "1"}, {"status", "5"}, {"isdate", "0"}}}}, "/authdata/summary"),
            json::parse(R"({"code":200,"data":null,"msg":"ok"})"));  // getAccuracySLCL is not catalogued
}

}  // namespace
