/*
 * Runs the statement executors against a real database and checks the JSON, the errors, the
 * printed messages and the workbook they give back. The fixture builds the tables and one pool for
 * the suite; the wrappers in ex and inSession open a session on that pool for one call, so that
 * executors with different signatures fit the type Query and can be looped over in case tables.
 * firstRow, paging and number bring the different result shapes to one form before they are
 * compared. The tests of getValue, toFixed and workbook call those functions directly and need no
 * database.
 */
#include "endpoint/executors.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <memory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>

#include "db/catalogue.hpp"
#include "shapes/rows.hpp"
#include "support/test_db.hpp"

namespace {

using nlohmann::json;
using Result = std::expected<json, db::Error>;
using Query = std::function<Result(const std::string&, int64_t, int64_t, const endpoint::Params&)>;

// The suite's pool, and the executors that run on it, under their usual names.
std::unique_ptr<db::Pool> suitePool;

// A plain executor with a connection of its own for each call, as a handler's
// session without a transaction.
template <auto executor, typename... Args>
auto onOwnConnection(const Args&... args) {
  // The session lasts until the executor has returned and is destroyed with this frame, which is
  // how TearDown can expect no connection in use. The executor is a template argument, so one body
  // serves executors with different parameters and results.
  db::Session own(*suitePool);
  return executor(own, args...);
}

namespace ex {
Result QueryByMap(const std::string& s, int64_t o, int64_t c, const endpoint::Params& p) {
  return onOwnConnection<endpoint::QueryByMap>(s, o, c, p);
}
Result QueryByList(const std::string& s, int64_t o, int64_t c, const endpoint::Params& p) {
  return onOwnConnection<endpoint::QueryByList>(s, o, c, p);
}
Result QueryByListList(const std::string& s, int64_t o, int64_t c, const endpoint::Params& p) {
  return onOwnConnection<endpoint::QueryByListList>(s, o, c, p);
}
Result QueryByMapMenu(const std::string& s, int64_t o, int64_t c, const endpoint::Params& p) {
  // The lambda makes an ordinary call, in which overloads and default arguments are settled as
  // usual; a bare function name as template argument would have to match one function exactly. It
  // captures nothing, as a lambda used as a template argument must.
  return onOwnConnection<[](db::Session& own, auto&&... rest) { return endpoint::QueryByMapMenu(own, rest...); }>(s, o,
                                                                                                                  c, p);
}
// The return type is deduced because success holds the workbook's bytes and not JSON. This wrapper
// therefore does not fit Query, and EveryExecutorRefusesASemicolon reaches it through errorOf.
auto QueryByXlsx(const std::string& s, const endpoint::Params& p) {
  return onOwnConnection<endpoint::QueryByXlsx>(s, p);
}
Result ExecQuery(const std::string& s, const endpoint::Params& p) { return onOwnConnection<endpoint::ExecQuery>(s, p); }
}  // namespace ex

// A T executor as a request handler uses it: in a session of its own, dropped afterwards.
template <auto executor>
Result inSession(const std::string& sql, int64_t offset, int64_t count, const endpoint::Params& params) {
  // These executors take the session as their last argument, the plain ones as their first. Hiding
  // that here gives both groups the signature of Query.
  db::Session session(*suitePool);
  return executor(sql, offset, count, params, session);
}

// Where an executor puts its rows. PageObject has an array of row objects in "list"; ColumnLists
// has an object in "lists" with an array of values for each label; RowArrays has the labels in
// "columnsname" and, in "list", one array of values for each row.
enum class Shape { PageObject, ColumnLists, RowArrays };

// The first row of any shape as one object {label: value}.
json firstRow(const json& result, Shape shape) {
  // The result must hold at least one row: operator[] on a const json does not add a missing
  // element, and reading one is undefined.
  json row = json::object();
  if (shape == Shape::PageObject) return result["list"][0];
  if (shape == Shape::ColumnLists) {
    for (const auto& [label, values] : result["lists"].items()) row[label] = values[0];
  } else {
    // Label i belongs to element i of a row, so ["b","n"] and ["y",1] become {"b":"y","n":1}, the
    // form the other two shapes are brought to.
    for (size_t i = 0; i < result["columnsname"].size(); ++i) {
      row[result["columnsname"][i].get<std::string>()] = result["list"][0][i];
    }
  }
  return row;
}

// Everything but the rows, e.g. {"code":0,"message":"ok","pageSize":10,...}.
std::string paging(json result) {
  // The parameter is a copy, so the caller still has its rows for the checks that follow. Erasing
  // an absent key does nothing, which lets one function serve the three shapes. dump writes the
  // keys in sorted order, and the expected strings rely on that.
  result.erase("list");
  result.erase("lists");
  result.erase("columnsname");
  return result.dump();
}

// The values of column `n` in each delivery: numbers, or texts of numbers.
int number(const json& v) { return v.is_string() ? std::stoi(v.get<std::string>()) : v.get<int>(); }

// Both ends are included, as in the case tables: range(21, 30) gives ten numbers. Using 0 as the
// mark for no rows is possible because nums starts at 1.
std::vector<int> range(int first, int last) {
  std::vector<int> out;
  if (first == 0) return out;  // no rows
  for (int n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// The tests share one database and see each other's writes. nums and kinds are only read, so their
// contents can be relied on anywhere; pens is written to, and a test that depends on its generated
// ids has to empty it first.
class ExecutorsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Dates are written with the local offset: eight hours east here.
    setenv("TZ", "CST-8", 1);
    // tzset makes the C library take up the changed TZ. In this form the number counts hours west,
    // so CST-8 is a zone named CST eight hours ahead of UTC, seen below as "+08:00" in JSON and
    // "+0800 CST" in workbooks.
    tzset();
    database = std::make_unique<testing_support::TestDatabase>("executors");
    // nums holds 1 to 1200, more than the 1000 rows a list shape returns for a count of 0; the
    // recursion limit is raised first so that 1200 steps fit. The row in kinds sits at the edges
    // of its types: 3000000000 exceeds a signed 32-bit integer, ub is the greatest unsigned 64-bit
    // value, 0.1 has no exact FLOAT, and z is NULL.
    database->sql(
        "CREATE TABLE nums(n INT PRIMARY KEY);"
        "SET SESSION max_recursive_iterations = 5000;"
        "INSERT INTO nums(n) WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1200)"
        " SELECT n FROM s;"
        "CREATE TABLE kinds(i INT, big BIGINT, ub BIGINT UNSIGNED, d DECIMAL(10,2), f FLOAT, g DOUBLE,"
        " dt DATETIME(6), dd DATE, s VARCHAR(20), z VARCHAR(20));"
        "INSERT INTO kinds VALUES (7, 3000000000, 18446744073709551615, 12.50, 0.1, 2.25,"
        " '2024-01-31 08:15:02.5', '2024-01-31', 'abc', NULL);"
        "CREATE TABLE pens(id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20));");
    suitePool = std::make_unique<db::Pool>(database->config());
  }
  static void TearDownTestSuite() {
    // The pool goes first, while the database its connections lead to still exists.
    suitePool.reset();
    database.reset();
  }
  // Runs after the test body's own sessions have gone out of scope, so a count above 0 means that
  // an executor or a wrapper has kept a connection.
  void TearDown() override { EXPECT_EQ(suitePool->stats().inUse, 0u); }

  static std::unique_ptr<testing_support::TestDatabase> database;
};

std::unique_ptr<testing_support::TestDatabase> ExecutorsTest::database;

// Each value equals its position, so the numbers on a page show at once where it started. With ten
// to a page there are four pages, the last one holding 31 to 35.
const std::string first35 = "SELECT n FROM nums WHERE n <= 35 ORDER BY n";

// ---- Delivery ---------------------------------------------------------------

const std::string typedRow =
    R"({"big":3000000000,"d":"12.50","dd":"2024-01-31T00:00:00+08:00","dt":"2024-01-31T08:15:02.5+08:00",)"
    R"("f":0.10000000149011612,"g":2.25,"i":7,"s":"abc","ub":18446744073709551615})";
// The same row when the values arrive as text. Numbers keep the characters that were sent, so f is
// "0.1", while typedRow shows the FLOAT widened to a double, 0.10000000149011612. The decimal, the
// dates and s look alike in both.
const std::string textRow =
    R"({"big":"3000000000","d":"12.50","dd":"2024-01-31T00:00:00+08:00","dt":"2024-01-31T08:15:02.5+08:00",)"
    R"("f":"0.1","g":"2.25","i":"7","s":"abc","ub":"18446744073709551615"})";

// Crosses both groups of executors with a statement that has a parameter and one that has none.
// The plain executors give typed values either way; the T executors give text when nothing is
// bound and typed values as soon as something is.
TEST_F(ExecutorsTest, SharedEngineRunsTypedAndSessionsRunTextWithoutParams) {
  const struct {
    const char* name;
    Query run;
    Shape shape;
    bool textWithoutParams;
  } executors[] = {
      {"QueryByMap", ex::QueryByMap, Shape::PageObject, false},
      {"QueryByList", ex::QueryByList, Shape::ColumnLists, false},
      {"QueryByListList", ex::QueryByListList, Shape::RowArrays, false},
      {"QueryByMapT", inSession<endpoint::QueryByMapT>, Shape::PageObject, true},
      {"QueryByListT", inSession<endpoint::QueryByListT>, Shape::ColumnLists, true},
      {"QueryByListListT", inSession<endpoint::QueryByListListT>, Shape::RowArrays, true},
  };
  const struct {
    std::string sql;
    endpoint::Params params;
  } statements[] = {
      {"SELECT * FROM kinds WHERE i = 7", {}},
      {"SELECT * FROM kinds WHERE i = ?", {int64_t{7}}},
  };
  for (const auto& e : executors) {
    for (const auto& s : statements) {
      SCOPED_TRACE(std::string(e.name) + ": " + s.sql);
      // For the page object 0 reads without paging and 10 reads a counted page; for the list
      // shapes 0 stands for 1000. The first row has to look the same on each of these ways.
      for (int64_t count : {0, 10}) {
        auto result = e.run(s.sql, 0, count, s.params);
        ASSERT_TRUE(result) << result.error().message;
        const bool text = e.textWithoutParams && s.params.empty();
        // The NULL column z is absent in every shape (first row NULL for the list shapes).
        EXPECT_EQ(firstRow(*result, e.shape).dump(), text ? textRow : typedRow) << "count " << count;
      }
    }
  }
}

// ---- Page object ------------------------------------------------------------

TEST_F(ExecutorsTest, PageObjectPaging) {
  // The offset counts pages from 0, not rows: offset 2 with count 10 starts at row 21 and is
  // reported as pageNum 3. pages is rounded up, 35 / 10 giving 4. A count of 0 returns all rows
  // and leaves out pageNum and pages. With a count of 1, pages and total are both 1 although 35
  // rows match, because no count is run.
  const struct {
    int64_t offset, count;
    int first, last;  // first 0: "list" is null
    const char* paging;
  } cases[] = {
      {0, 0, 1, 35, R"({"code":0,"message":"ok","pageSize":0,"total":35})"},
      {0, 10, 1, 10, R"({"code":0,"message":"ok","pageNum":1,"pageSize":10,"pages":4,"total":35})"},
      {2, 10, 21, 30, R"({"code":0,"message":"ok","pageNum":3,"pageSize":10,"pages":4,"total":35})"},
      {3, 10, 31, 35, R"({"code":0,"message":"ok","pageNum":4,"pageSize":10,"pages":4,"total":35})"},
      {4, 10, 0, 0, R"({"code":0,"message":"ok","pageNum":5,"pageSize":10,"pages":4,"total":35})"},
      {5, 1, 6, 6, R"({"code":0,"message":"ok","pageNum":6,"pageSize":1,"pages":1,"total":1})"},
  };
  const struct {
    const char* name;
    Query run;
  } executors[] = {{"QueryByMap", ex::QueryByMap}, {"QueryByMapT", inSession<endpoint::QueryByMapT>}};
  for (const auto& e : executors) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(e.name) + " offset " + std::to_string(c.offset) + " count " + std::to_string(c.count));
      auto result = e.run(first35, c.offset, c.count, {});
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(paging(*result), c.paging);
      if (c.first == 0) {
        // Looping over a null value yields no rows, just as an empty array would, so the null has
        // to be checked by itself.
        EXPECT_TRUE((*result)["list"].is_null());
        continue;
      }
      std::vector<int> rows;
      // Without parameters n is a number from QueryByMap and text from QueryByMapT; number reads
      // both.
      for (const json& row : (*result)["list"]) rows.push_back(number(row["n"]));
      EXPECT_EQ(rows, range(c.first, c.last));
    }
  }
}

TEST_F(ExecutorsTest, CountQueryRunsOnlyForPagesOfTwoOrMore) {
  // Counting this statement fails (a derived table with a repeated column); reading it does not.
  const std::string repeated = "SELECT n, n FROM nums WHERE n <= 35 ORDER BY n";
  // Row 6 comes back although counting this statement would fail, which shows that a count of 1
  // runs no count. The two columns named n share one key in the row object.
  auto single = ex::QueryByMap(repeated, 5, 1, {});
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(single->dump(),
            R"({"code":0,"list":[{"n":6}],"message":"ok","pageNum":6,"pageSize":1,"pages":1,"total":1})");

  testing::internal::CaptureStdout();
  auto paged = ex::QueryByMap(repeated, 0, 2, {});
  // Text still held in the stdio buffer belongs to this call, so it is flushed before the captured
  // output is read.
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(paged);
  EXPECT_NE(paged.error().message.find("Duplicate column name"), std::string::npos) << paged.error().message;
  // The whole output is compared, so the test also fails if the error is printed twice or
  // something else is printed beside it.
  EXPECT_EQ(printed, "s1 " + paged.error().message + "\n");
}

// Paging values below 0 never reach a statement: an offset below 0 is the
// first page and a negative count pages nothing, as 0 does.
TEST_F(ExecutorsTest, NegativePagingValuesAreSettledBeforeAnyStatement) {
  const struct {
    const char* name;
    Query run;
    const char* pageSize;  // a count of 0 is 1000 for the list shapes
  } executors[] = {
      {"QueryByMap", ex::QueryByMap, "0"},
      {"QueryByList", ex::QueryByList, "1000"},
      {"QueryByListList", ex::QueryByListList, "1000"},
  };
  for (const auto& e : executors) {
    // -5 is the ordinary case. INT64_MIN is the harder one: it has no positive counterpart in
    // int64_t, so arithmetic on it overflows unless it is replaced first.
    for (int64_t offset : {int64_t{-5}, INT64_MIN}) {
      SCOPED_TRACE(std::string(e.name) + " offset " + std::to_string(offset));
      auto result = e.run(first35, offset, -1, {});
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ((*result)["total"], 35);
      EXPECT_EQ((*result)["pageSize"].dump(), e.pageSize);
      // With a usable count the negative offset gives the first page, exactly as offset 0 does.
      auto paged = e.run(first35, offset, 10, {});
      ASSERT_TRUE(paged) << paged.error().message;
      EXPECT_EQ((*paged)["pageNum"], 1);
    }
  }
}

// ---- List shapes ------------------------------------------------------------

TEST_F(ExecutorsTest, ListShapesPaging) {
  // A count of 0 means 1000 here, not all rows: of the 1200 numbers 1 to 1000 come back, and pages
  // is 2. A page past the end still reports its number, the pages and the total, and just has no
  // rows.
  const struct {
    std::string sql;
    int64_t offset, count;
    int first, last;  // first 0: no rows
    const char* paging;
  } cases[] = {
      {"SELECT n FROM nums ORDER BY n", 0, 0, 1, 1000,
       R"({"code":0,"message":"ok","pageNum":1,"pageSize":1000,"pages":2,"total":1200})"},
      {first35, 0, 10, 1, 10, R"({"code":0,"message":"ok","pageNum":1,"pageSize":10,"pages":4,"total":35})"},
      {first35, 2, 10, 21, 30, R"({"code":0,"message":"ok","pageNum":3,"pageSize":10,"pages":4,"total":35})"},
      {first35, 4, 10, 0, 0, R"({"code":0,"message":"ok","pageNum":5,"pageSize":10,"pages":4,"total":35})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + " offset " + std::to_string(c.offset) + " count " + std::to_string(c.count));
    const std::vector<int> expected = range(c.first, c.last);

    auto lists = ex::QueryByList(c.sql, c.offset, c.count, {});
    ASSERT_TRUE(lists) << lists.error().message;
    EXPECT_EQ(paging(*lists), c.paging);
    if (expected.empty()) {
      // Without rows there are no labels either: "lists" is an empty object and, further down,
      // "columnsname" an empty array, although the statement does name a column.
      EXPECT_EQ((*lists)["lists"], json::object());
    } else {
      EXPECT_EQ((*lists)["lists"].size(), 1u);
      EXPECT_EQ((*lists)["lists"]["n"].get<std::vector<int>>(), expected);
    }

    auto rows = ex::QueryByListList(c.sql, c.offset, c.count, {});
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(paging(*rows), c.paging);
    EXPECT_EQ((*rows)["columnsname"], expected.empty() ? json::array() : json::array({"n"}));
    ASSERT_TRUE((*rows)["list"].is_array());
    std::vector<int> values;
    for (const json& row : (*rows)["list"]) {
      // ASSERT and not EXPECT, so that row[0] is not read from an empty row.
      ASSERT_EQ(row.size(), 1u);
      values.push_back(row[0].get<int>());
    }
    EXPECT_EQ(values, expected);
  }
}

// b is NULL in the second row, a in the first.
const std::string gappy =
    "SELECT CASE WHEN n = 2 THEN NULL ELSE 'y' END AS b, n, CASE WHEN n = 1 THEN NULL ELSE 'x' END AS a"
    " FROM nums WHERE n <= 3 ORDER BY n";

// The shapes treat NULL differently. The list shapes drop a, which is NULL in the first row, even
// though later rows have values for it; b is NULL only in the second row and stays, with a null in
// its place. QueryByMap leaves NULLs out row by row, so its rows differ in their keys.
// QueryByMapMenu keeps every column and writes null.
TEST_F(ExecutorsTest, NullColumnsInEachShape) {
  auto lists = ex::QueryByList(gappy, 0, 0, {});
  ASSERT_TRUE(lists) << lists.error().message;
  EXPECT_EQ((*lists)["lists"].dump(), R"({"b":["y",null,"y"],"n":[1,2,3]})");

  auto rows = ex::QueryByListList(gappy, 0, 0, {});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ((*rows)["columnsname"].dump(), R"(["b","n"])");
  EXPECT_EQ((*rows)["list"].dump(), R"([["y",1],[null,2],["y",3]])");

  auto page = ex::QueryByMap(gappy, 0, 0, {});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["list"].dump(), R"([{"b":"y","n":1},{"a":"x","n":2},{"a":"x","b":"y","n":3}])");

  auto menu = ex::QueryByMapMenu(gappy, 0, 0, {});
  ASSERT_TRUE(menu) << menu.error().message;
  EXPECT_EQ(menu->dump(), R"([{"a":null,"b":"y","n":1},{"a":"x","b":null,"n":2},{"a":"x","b":"y","n":3}])");
}

// ---- QueryByMapMenu ---------------------------------------------------------

TEST_F(ExecutorsTest, MapMenuOffsetCountsRows) {
  // The offset counts rows here, where the other executors count pages: offset 2 with count 3
  // gives rows 3 to 5, while a page offset would start at row 7. A count of 0 or below returns all
  // rows and ignores the offset, so {7, 0} gives 1 to 35. Past the end the result is an empty
  // array, not null.
  const struct {
    int64_t offset, count;
    int first, last;
  } cases[] = {
      {2, 3, 3, 5}, {0, 10, 1, 10}, {34, 10, 35, 35}, {40, 10, 0, 0}, {7, 0, 1, 35}, {7, -1, 1, 35},
  };
  for (const auto& c : cases) {
    auto result = ex::QueryByMapMenu(first35, c.offset, c.count, {});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->is_array());
    std::vector<int> rows;
    for (const json& row : *result) rows.push_back(row["n"].get<int>());
    EXPECT_EQ(rows, range(c.first, c.last)) << "offset " << c.offset << " count " << c.count;
  }
}

// A DECIMAL becomes the number 12.5 here, where the other executors give the text "12.50". ub
// stays text, as the unsigned type name in the GetValue test does, and f is 0.1 rather than the
// widened value of typedRow.
TEST_F(ExecutorsTest, MapMenuConvertsByColumnType) {
  // Without params every value arrives as text and is converted by its column's type.
  auto text = ex::QueryByMapMenu("SELECT * FROM kinds", 0, 0, {});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->dump(),
            R"([{"big":3000000000,"d":12.5,"dd":"2024-01-31T00:00:00+08:00","dt":"2024-01-31T08:15:02.5+08:00",)"
            R"("f":0.1,"g":2.25,"i":7,"s":"abc","ub":"18446744073709551615","z":null}])");

  // With a parameter the values arrive typed, and the decimal still turns into a number, so d has
  // the same form on both ways.
  auto typed = ex::QueryByMapMenu("SELECT i, big, d, z FROM kinds WHERE i = ?", 0, 0, {int64_t{7}});
  ASSERT_TRUE(typed) << typed.error().message;
  EXPECT_EQ(typed->dump(), R"([{"big":3000000000,"d":12.5,"i":7,"z":null}])");
}

// Only text is converted, by the name of its column's type; in these cases a value of another kind
// comes back as it was, such as 5 under VARCHAR or 0.5 under INT. Text that is not wholly an
// integer, or exceeds 64 bits, gives 0 and no error. BOOL knows a fixed set of spellings, so
// "True" is true and "TrUe" false. Under VARCHAR and UNSIGNED INT the text is kept.
TEST(GetValue, ConvertsTextByTypeName) {
  using shapes::TypedValue;
  const db::DateTime when{2024, 1, 31, 8, 15, 2, 0};
  // 16777217 is 2^24 + 1, the first whole number that single precision cannot hold, hence the
  // expected 16777216.0. The text 0.1 must nevertheless give the double 0.1, so widening the float
  // as it stands, which gives 0.10000000149011612, would fail.
  const struct {
    db::Value value;
    const char* type;
    TypedValue expected;
  } cases[] = {
      {std::string("7"), "INT", int64_t{7}},
      {std::string("-7"), "SMALLINT", int64_t{-7}},
      {std::string("3000000000"), "BIGINT", int64_t{3000000000}},
      {std::string("12"), "TINYINT", int64_t{12}},
      {std::string("12"), "MEDIUMINT", int64_t{12}},
      {std::string("12"), "INTEGER", int64_t{12}},
      {std::string("12.5"), "INT", int64_t{0}},
      {std::string("abc"), "INT", int64_t{0}},
      {std::string(""), "BIGINT", int64_t{0}},
      {std::string("99999999999999999999"), "BIGINT", int64_t{0}},
      {std::string("1"), "BOOL", true},
      {std::string("t"), "BOOL", true},
      {std::string("T"), "BOOL", true},
      {std::string("TRUE"), "BOOL", true},
      {std::string("true"), "BOOL", true},
      {std::string("True"), "BOOL", true},
      {std::string("0"), "BOOL", false},
      {std::string("TrUe"), "BOOL", false},
      {std::string("yes"), "BOOL", false},
      {std::string(""), "BOOL", false},
      {std::string("12.50"), "DECIMAL", 12.5},
      {std::string("0.1"), "FLOAT", 0.1},
      {std::string("100"), "DOUBLE", 100.0},
      {std::string("-2.345"), "DECIMAL", -2.345},
      {std::string("16777217"), "DOUBLE", 16777216.0},  // read in single precision
      {std::string("abc"), "FLOAT", 0.0},
      {std::string("7"), "UNSIGNED INT", std::string("7")},
      {std::string("abc"), "VARCHAR", std::string("abc")},
      {int64_t{5}, "VARCHAR", int64_t{5}},
      {0.5, "INT", 0.5},
      {std::numeric_limits<uint64_t>::max(), "UNSIGNED BIGINT", std::numeric_limits<uint64_t>::max()},
      {std::monostate{}, "INT", std::monostate{}},
      {when, "DATETIME", when},
  };
  for (const auto& c : cases) {
    // std::get throws when the value is of another kind, so the kind is tested before the text is
    // taken for the failure message.
    const std::string shown =
        std::holds_alternative<std::string>(c.value) ? std::get<std::string>(c.value) : "(not text)";
    EXPECT_EQ(shapes::getValue(c.value, c.type), c.expected) << c.type << " " << shown;
  }
}

// The precision counts decimal places. 0.125 is exact in binary and so a true tie at two places:
// it must give 0.13, where rounding half to even would give 0.12, and -0.125 must mirror it. The
// comparison is exact, so the result has to be the very double that 0.13 denotes.
TEST(ToFixed, RoundsHalfAwayFromZero) {
  const struct {
    double num;
    int precision;
    double expected;
  } cases[] = {
      {2.5, 0, 3},      {-2.5, 0, -3},      {1.4, 0, 1},     {-1.4, 0, -1},
      {0.125, 2, 0.13}, {-0.125, 2, -0.13}, {12.5, 2, 12.5}, {0, 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(shapes::toFixed(c.num, c.precision), c.expected) << c.num << " " << c.precision;
}

// ---- Workbook ---------------------------------------------------------------

std::string readFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string and raises no error, so a workbook
  // without a shared string part simply yields no shared strings.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string unescape(std::string s) {
  // The ampersand has to come last. Decoded first, "&amp;lt;" would become "&lt;" and then "<",
  // although the text meant is "&lt;".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // The search goes on behind the replacement, so a character just written is not read as the
    // start of another entity.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

// The concatenated <t> texts inside an XML fragment.
std::string texts(const std::string& fragment) {
  // [\s\S] also matches line breaks, which a dot does not, and the lazy repeat stops at the
  // nearest closing tag. Attributes must be set off by white space, which keeps out longer tag
  // names that begin with t.
  static const std::regex t(R"re(<t(?:\s[^>]*)?>([\s\S]*?)</t>)re");
  std::string out;
  for (std::sregex_iterator it(fragment.begin(), fragment.end(), t), end; it != end; ++it) out += unescape((*it)[1]);
  return out;
}

// What unpack reads from a workbook. A cell without a type, even an empty one, lands in
// numericCells, so a test that expects that list to be empty also rules out blank cells.
struct Sheet {
  std::vector<std::string> sheetNames;
  std::map<std::string, std::string> cells;  // "B2" → the text shown
  std::vector<std::string> numericCells;     // cells that are not text cells
};

// Expands the workbook with the unzip program and reads its parts as plain text, so the machine
// needs unzip. Cells are taken from the first sheet only, while the names of all sheets are
// collected.
Sheet unpack(const std::string& bytes) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/tmrd-xlsx-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path root(dir);
  { std::ofstream(root / "book.xlsx", std::ios::binary) << bytes; }
  // The inner block above has closed its stream by now, so the file is complete on disk when unzip
  // opens it.
  const std::string command = "unzip -q -o " + (root / "book.xlsx").string() + " -d " + root.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("unzip failed");
  const std::string book = readFile(root / "xl/workbook.xml");
  const std::string sheet = readFile(root / "xl/worksheets/sheet1.xml");
  const std::string shared = readFile(root / "xl/sharedStrings.xml");
  // The parts are in memory, so the directory can go now; the parsing below may throw, for
  // instance from at(), and would otherwise leave it behind.
  std::filesystem::remove_all(root);

  Sheet out;
  static const std::regex name(R"re(<sheet\s[^>]*name="([^"]*)")re");
  for (std::sregex_iterator it(book.begin(), book.end(), name), end; it != end; ++it)
    out.sheetNames.push_back((*it)[1]);

  // A cell of type s holds an index into this list, counted from 0, so the strings must keep the
  // order in which they stand in the file.
  std::vector<std::string> strings;
  static const std::regex si(R"re(<si>([\s\S]*?)</si>)re");
  for (std::sregex_iterator it(shared.begin(), shared.end(), si), end; it != end; ++it)
    strings.push_back(texts((*it)[1]));

  // The two alternatives cover a cell closed with "/>" and one with content. White space after the
  // c keeps out longer tags such as <col>.
  static const std::regex cell(R"re(<c\s([^>]*?)(?:/>|>([\s\S]*?)</c>))re");
  // The word boundary, here and in the next pattern, keeps r= and t= from matching at the end of a
  // longer attribute name.
  static const std::regex ref(R"re(\br="([A-Z]+[0-9]+)")re");
  static const std::regex type(R"re(\bt="([A-Za-z]+)")re");
  static const std::regex v(R"re(<v>([^<]*)</v>)re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) {
    // Named copies, because the match results hold iterators into the searched text, which must
    // outlive them.
    const std::string attributes = (*it)[1], content = (*it)[2];
    std::smatch r, t, value;
    std::regex_search(attributes, r, ref);
    const std::string kind = std::regex_search(attributes, t, type) ? t[1].str() : "";
    if (kind == "s" && std::regex_search(content, value, v)) {
      out.cells[r[1]] = strings.at(std::stoul(value[1]));
    } else if (kind == "inlineStr") {
      out.cells[r[1]] = texts(content);
    } else {
      // A shared-string cell without a <v> ends up here too and is reported instead of being
      // skipped.
      out.numericCells.push_back(r[1]);
    }
  }
  return out;
}

TEST(Workbook, WritesEveryValueAsTextCell) {
  // This test has no fixture to set the zone, and the date expected in C2 depends on it.
  setenv("TZ", "CST-8", 1);
  tzset();
  db::ResultSet rs;
  rs.columns = {{"flag", "BOOL"}, {"x", "DOUBLE"}, {"when", "DATETIME"}, {"note", "VARCHAR"}, {"count", "BIGINT"}};
  rs.rows = {
      {std::string("1"), 1234567.5, db::DateTime{2024, 1, 31, 8, 15, 2, 0}, std::string("<nil>"),
       std::string("3000000000")},
      {std::string("True"), 100000.0, std::monostate{}, std::string("a<b & c"), std::numeric_limits<uint64_t>::max()},
      {std::string("no"), 0.0001, std::monostate{}, std::string(""), int64_t{-4}},
      {std::monostate{}, 0.00001, std::monostate{}, std::monostate{}, std::monostate{}},
  };
  const Sheet sheet = unpack(shapes::workbook(rs));
  EXPECT_EQ(sheet.sheetNames, std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(sheet.numericCells.empty()) << testing::PrintToString(sheet.numericCells);
  // The whole map is compared, so the missing references count as well: a NULL and the text
  // "<nil>" (D2) must leave no cell behind. BOOL texts become true or false, "no" being false.
  // Doubles turn to exponents at the extremes: 100000 and 0.0001 are written plainly, 1234567.5
  // and 0.00001 are not.
  const std::map<std::string, std::string> expected{
      {"A1", "flag"},
      {"B1", "x"},
      {"C1", "when"},
      {"D1", "note"},
      {"E1", "count"},
      {"A2", "true"},
      {"B2", "1.2345675e+06"},
      {"C2", "2024-01-31 08:15:02 +0800 CST"},
      {"E2", "3000000000"},
      {"A3", "true"},
      {"B3", "100000"},
      {"D3", "a<b & c"},
      {"E3", "18446744073709551615"},
      {"A4", "false"},
      {"B4", "0.0001"},
      {"E4", "-4"},
      {"B5", "1e-05"},
  };
  EXPECT_EQ(sheet.cells, expected);
}

// The same rules with a real result: z is NULL and nil holds "<nil>", so G and H have a heading
// but no cell in row 2. The DECIMAL 12.50 is shown as 12.5, and the date keeps its half second.
TEST_F(ExecutorsTest, XlsxOfAStatement) {
  auto bytes = ex::QueryByXlsx("SELECT s, i, big, d, f, dt, z, '<nil>' AS nil FROM kinds", {});
  ASSERT_TRUE(bytes) << bytes.error().message;
  const Sheet sheet = unpack(*bytes);
  EXPECT_EQ(sheet.sheetNames, std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(sheet.numericCells.empty()) << testing::PrintToString(sheet.numericCells);
  const std::map<std::string, std::string> expected{
      {"A1", "s"},          {"B1", "i"},
      {"C1", "big"},        {"D1", "d"},
      {"E1", "f"},          {"F1", "dt"},
      {"G1", "z"},          {"H1", "nil"},
      {"A2", "abc"},        {"B2", "7"},
      {"C2", "3000000000"}, {"D2", "12.5"},
      {"E2", "0.1"},        {"F2", "2024-01-31 08:15:02.5 +0800 CST"},
  };
  EXPECT_EQ(sheet.cells, expected);
}

// ---- Statements with ";" and writes -----------------------------------------

template <class T>
std::optional<db::Error> errorOf(const std::expected<T, db::Error>& r) {
  // Brings results with different value types to one type, so the JSON executors and the workbook
  // one fit the same table; nullopt means success.
  if (r) return std::nullopt;
  return r.error();
}

// The semicolon stands inside a quoted literal, so the refusal goes by the bare text and not by
// the structure of the SQL. Code 0 sets it apart from an error of the server, which brings its own
// number, such as 1146 in ExecShapes.
TEST_F(ExecutorsTest, EveryExecutorRefusesASemicolon) {
  const std::string sql = "INSERT INTO pens(name) VALUES (';')";
  const endpoint::Params none;
  const struct {
    const char* name;
    std::function<std::optional<db::Error>()> run;
  } executors[] = {
      {"QueryByMap", [&] { return errorOf(ex::QueryByMap(sql, 0, 10, none)); }},
      {"QueryByMapT", [&] { return errorOf(inSession<endpoint::QueryByMapT>(sql, 0, 10, none)); }},
      {"QueryByList", [&] { return errorOf(ex::QueryByList(sql, 0, 10, none)); }},
      {"QueryByListT", [&] { return errorOf(inSession<endpoint::QueryByListT>(sql, 0, 10, none)); }},
      {"QueryByListList", [&] { return errorOf(ex::QueryByListList(sql, 0, 10, none)); }},
      {"QueryByListListT", [&] { return errorOf(inSession<endpoint::QueryByListListT>(sql, 0, 10, none)); }},
      {"QueryByMapMenu", [&] { return errorOf(ex::QueryByMapMenu(sql, 0, 10, none)); }},
      {"QueryByXlsx", [&] { return errorOf(ex::QueryByXlsx(sql, none)); }},
      {"ExecQuery", [&] { return errorOf(ex::ExecQuery(sql, none)); }},
      {"ExecQueryT",
       [&] {
         // Opened inside the lambda, so the session is gone again before the next executor runs.
         db::Session session(*suitePool);
         return errorOf(endpoint::ExecQueryT(sql, none, session));
       }},
  };
  for (const auto& e : executors) {
    const auto error = e.run();
    ASSERT_TRUE(error) << e.name;
    EXPECT_EQ(error->message, "can not have ;") << e.name;
    EXPECT_EQ(error->code, 0u) << e.name;
  }
  // The name is bound, because a semicolon in this query's own text would be refused as well. A
  // count of 0 shows that none of the inserts above was kept.
  auto written = ex::QueryByMapMenu("SELECT COUNT(*) AS c FROM pens WHERE name = ?", 0, 0, {std::string(";")});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->dump(), R"([{"c":0}])");
}

TEST_F(ExecutorsTest, ExecShapes) {
  // TRUNCATE also starts AUTO_INCREMENT again at 1, so the ids below can be fixed numbers
  // whichever tests ran before.
  database->sql("TRUNCATE TABLE pens;");
  auto inserted = ex::ExecQuery("INSERT INTO pens(name) VALUES (?), (?)", {std::string("a"), std::string("b")});
  ASSERT_TRUE(inserted) << inserted.error().message;
  // For an insert of several rows the id is that of the first one: 1 here, although rows 1 and 2
  // were made.
  EXPECT_EQ(inserted->dump(), R"({"LastInsertId":1,"RowsAffected":2,"result":{}})");

  auto updated = ex::ExecQuery("UPDATE pens SET name = 'c'", {});
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->dump(), R"({"LastInsertId":0,"RowsAffected":2,"result":{}})");

  auto missing = ex::ExecQuery("INSERT INTO nowhere(name) VALUES ('x')", {});
  ASSERT_FALSE(missing);
  // 1146 is the server's code for a table that does not exist; it has to reach the caller
  // unchanged.
  EXPECT_EQ(missing.error().code, 1146u) << missing.error().message;

  db::Session session(*suitePool);
  auto insertedT = endpoint::ExecQueryT("INSERT INTO pens(name) VALUES ('d')", {}, session);
  ASSERT_TRUE(insertedT) << insertedT.error().message;
  // ExecQueryT gives the id twice, as text under LastInsertId and as a number under
  // LastInsertIdStr, where ExecQuery gives one number. It is 3 because the first insert used 1 and
  // 2.
  EXPECT_EQ(insertedT->dump(), R"({"LastInsertId":"3","LastInsertIdStr":3,"RowsAffected":1,"result":{}})");

  // Capturing starts just before the failing call, so output of the earlier ones cannot get into
  // the comparison. The error is both returned and printed, after "exe ".
  testing::internal::CaptureStdout();
  auto failed = endpoint::ExecQueryT("INSERT INTO nowhere(name) VALUES (?)", {std::string("x")}, session);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 1146u) << failed.error().message;
  EXPECT_EQ(printed, "exe " + failed.error().message + "\n");
}

}  // namespace
