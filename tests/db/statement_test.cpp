/*
 * Runs SQL through a connection pool against a test database and checks what comes back: column
 * names, type names and values for each delivery, bound parameters, error codes and texts, and the
 * counts an exec reports. One database and one pool serve the whole suite, so the tests share two
 * tables. The single row of kinds is only read, while counted is written by more than one test, so
 * the test that expects exact insert ids empties it first. Values are compared as variants: the
 * number 5 and the text "5" are not equal.
 */
#include "db/statement.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "db/session.hpp"
#include "support/test_db.hpp"

namespace db {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// DateTime. Fields are written without padding: 500 microseconds print as .500, which is not half
// a second.
void PrintTo(const DateTime& t, std::ostream* out) {
  *out << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second << '.'
       << t.microsecond;
}
}  // namespace db

namespace {

using db::DateTime;
using db::Delivery;
using db::Value;
using Text = std::string;
// The alternative of Value that stands for SQL NULL, so a NULL stays distinct from an empty text
// in comparisons.
constexpr std::monostate null{};

class StatementTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    database = std::make_unique<testing_support::TestDatabase>("statement");
    // The values sit at edges: b does not fit 32 bits, ub is the largest unsigned 64-bit number
    // while us is a small one in the same column type, and 0.1 has no exact FLOAT form. The row's
    // i, -7, is what later tests select it by.
    database->sql(
        "CREATE TABLE kinds ("
        " i INT, b BIGINT, ub BIGINT UNSIGNED, us BIGINT UNSIGNED, t TINYINT, d DECIMAL(10,2), f FLOAT,"
        " x DOUBLE, v VARCHAR(50), tx TEXT, dd DATE, ds DATETIME, dm DATETIME(6), ts TIMESTAMP(3) NULL,"
        " tm TIME, n INT NULL, z INT(4) ZEROFILL);"
        "INSERT INTO kinds VALUES (-7, 3000000000, 18446744073709551615, 5, -5, 12.50, 0.1, 2.5,"
        " '牧场饲喂 TMR', 'ration text', '2024-02-29', '2024-03-01 23:59:58', '2024-03-01 06:07:08.123456',"
        " '2024-01-02 03:04:05.678', '13:14:15', NULL, 7);"
        "CREATE TABLE counted (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, n INT NULL, body MEDIUMTEXT NULL);");
    pool = std::make_unique<db::Pool>(database->config());
  }
  // The pool goes first, so its connections are given up before the database they were opened on.
  static void TearDownTestSuite() {
    pool.reset();
    database.reset();
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
  static std::unique_ptr<db::Pool> pool;
};

std::unique_ptr<testing_support::TestDatabase> StatementTest::database;
std::unique_ptr<db::Pool> StatementTest::pool;

TEST_F(StatementTest, ColumnsComeBackByDelivery) {
  // Each entry becomes one column of a single SELECT. Typed delivery picks the C++ type by value
  // as well as by column: an unsigned BIGINT of 5 arrives as int64_t, and only one beyond the
  // signed range as uint64_t. DECIMAL stays text to keep 12.50 exact, and FLOAT 0.1 widens to the
  // double 0.10000000149011612. Dates are DateTime in every delivery, but TIME is text.
  const struct {
    const char* expression;
    const char* typeName;
    Value typed;
    Value text;
  } columns[] = {
      {"i", "INT", int64_t{-7}, Text("-7")},
      {"b", "BIGINT", int64_t{3000000000}, Text("3000000000")},
      {"ub", "UNSIGNED BIGINT", uint64_t{18446744073709551615u}, Text("18446744073709551615")},
      {"us", "UNSIGNED BIGINT", int64_t{5}, Text("5")},
      {"t", "TINYINT", int64_t{-5}, Text("-5")},
      {"d", "DECIMAL", Text("12.50"), Text("12.50")},
      {"f", "FLOAT", 0.10000000149011612, Text("0.1")},
      {"x", "DOUBLE", 2.5, Text("2.5")},
      {"v", "VARCHAR", Text("牧场饲喂 TMR"), Text("牧场饲喂 TMR")},
      {"tx", "TEXT", Text("ration text"), Text("ration text")},
      {"dd", "DATE", DateTime{2024, 2, 29}, DateTime{2024, 2, 29}},
      {"ds", "DATETIME", DateTime{2024, 3, 1, 23, 59, 58}, DateTime{2024, 3, 1, 23, 59, 58}},
      {"dm", "DATETIME", DateTime{2024, 3, 1, 6, 7, 8, 123456}, DateTime{2024, 3, 1, 6, 7, 8, 123456}},
      {"ts", "TIMESTAMP", DateTime{2024, 1, 2, 3, 4, 5, 678000}, DateTime{2024, 1, 2, 3, 4, 5, 678000}},
      {"tm", "TIME", Text("13:14:15"), Text("13:14:15")},
      {"n", "INT", null, null},
      // numbers as the text protocol writes them: fixed decimals, exponents, zero fill
      {"ROUND(x, 2)", "DOUBLE", 2.5, Text("2.50")},
      {"x * 1e20", "DOUBLE", 2.5e20, Text("2.5e20")},
      {"x / 3", "DOUBLE", 2.5 / 3, Text("0.8333333333333334")},
      {"z", "UNSIGNED INT", int64_t{7}, Text("0007")},
  };
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    sql += std::string(columns[i].expression) + " AS label_" + std::to_string(i) + ",";
  }
  // Overwrites the comma left by the last entry, so the list ends "z AS label_19 FROM kinds".
  sql.back() = ' ';
  sql += "FROM kinds";

  // All text with a parameter: a prepared statement that reads as the plain query.
  const Value bound = int64_t{-7};
  for (Delivery delivery : {Delivery::Typed, Delivery::Text, Delivery::AllText}) {
    SCOPED_TRACE(delivery == Delivery::Typed ? "typed" : delivery == Delivery::Text ? "text" : "all text");
    // The bound -7 matches the only row, so the WHERE clause adds a parameter without changing the
    // result.
    auto result = delivery == Delivery::AllText ? pool->query(sql + " WHERE i = ?", std::span(&bound, 1), delivery)
                                                : pool->query(sql, {}, delivery);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->columns.size(), std::size(columns));
    ASSERT_EQ(result->rows.size(), 1u);
    for (std::size_t i = 0; i < std::size(columns); ++i) {
      SCOPED_TRACE(columns[i].expression);
      EXPECT_EQ(result->columns[i].name, "label_" + std::to_string(i));
      EXPECT_EQ(result->columns[i].typeName, columns[i].typeName);
      // Text and AllText share one expected column, which is what holds the prepared statement to
      // the plain query's number formats, such as 2.50 and 0007.
      EXPECT_EQ(result->rows[0][i], delivery == Delivery::Typed ? columns[i].typed : columns[i].text);
    }
  }
}

TEST_F(StatementTest, LongTextComesBackWhole) {
  std::string body;
  // Adds whole lines until the body reaches at least 102400 bytes, more than the 65535 a TEXT
  // column holds, hence the MEDIUMTEXT. The numbered lines differ, so a repeated or misplaced
  // piece would show.
  for (int i = 0; body.size() < 100 * 1024; ++i) body += "line " + std::to_string(i) + " 饲料\n";
  const Value param = body;
  auto inserted = pool->exec("INSERT INTO counted(body) VALUES (?)", std::span(&param, 1));
  ASSERT_TRUE(inserted) << inserted.error().message;
  // Selected by the id just inserted, since other tests may have left rows in the table.
  const std::string sql = "SELECT body FROM counted WHERE id = " + std::to_string(inserted->lastInsertId);
  for (Delivery delivery : {Delivery::Typed, Delivery::Text}) {
    auto result = pool->query(sql, {}, delivery);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->rows.size(), 1u);
    const auto* text = std::get_if<std::string>(&result->rows[0][0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies in full.
    EXPECT_TRUE(*text == body);
  }
}

// Each parameter must return as the same alternative it was sent as. The unsigned case lies above
// the signed range, because a smaller one would come back as int64_t and compare unequal; the
// empty text must not turn into NULL.
TEST_F(StatementTest, ParametersRoundTrip) {
  const struct {
    const char* name;
    Value param;
  } cases[] = {
      {"int64", int64_t{-9000000000}},
      {"uint64", uint64_t{18446744073709551000u}},
      {"double", 3.25},
      {"text", Text("全混合日粮 'quoted'")},
      {"empty text", Text("")},
      {"null", null},
      {"date-time", DateTime{2024, 12, 31, 23, 59, 59, 500000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With parameters the statement is prepared whatever the delivery asked for.
    for (Delivery delivery : {Delivery::Typed, Delivery::Text}) {
      auto result = pool->query("SELECT ?", std::span(&c.param, 1), delivery);
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_EQ(result->rows.size(), 1u);
      // The same expectation serves both deliveries: with a parameter, even Text returns
      // -9000000000 as a number and not as its digits.
      EXPECT_EQ(result->rows[0][0], c.param);
    }
  }
}

// Binds a multibyte text and an integer together, so both the order of the parameters and the
// encoding must be right for the row to match.
TEST_F(StatementTest, ParameterSelectsRows) {
  const Value params[] = {Text("牧场饲喂 TMR"), int64_t{-7}};
  auto result = pool->query("SELECT d FROM kinds WHERE v = ? AND i = ?", params, Delivery::Typed);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(result->rows[0][0], Value(Text("12.50")));
}

// Two placeholders meet one argument. Query and exec must both refuse with the same wording, which
// gives the expected count first.
TEST_F(StatementTest, WrongParameterCountIsAnError) {
  const Value one[] = {int64_t{1}};
  auto query = pool->query("SELECT ?, ?", one, Delivery::Typed);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().message, "sql: expected 2 arguments, got 1");
  auto exec = pool->exec("INSERT INTO counted(n) VALUES (?), (?)", one);
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().message, "sql: expected 2 arguments, got 1");
}

TEST_F(StatementTest, ServerErrorsCarryCodeAndMessageAndKeepTheConnection) {
  // The server qualifies the missing table with the current database, so the expected text is
  // built from the test database's name.
  const std::string message = "Table '" + database->name() + ".nope' doesn't exist";
  const Value param = int64_t{1};
  // Calling error() on a successful result is not allowed, so a success is turned into a default
  // Error, which then fails the comparisons below.
  auto failure = [](const auto& result) { return result ? db::Error{} : result.error(); };
  const struct {
    const char* name;
    std::function<db::Error()> run;
  } cases[] = {
      {"typed query", [&] { return failure(pool->query("SELECT * FROM nope", {}, Delivery::Typed)); }},
      {"text query", [&] { return failure(pool->query("SELECT * FROM nope", {}, Delivery::Text)); }},
      {"exec", [&] { return failure(pool->exec("DELETE FROM nope", {})); }},
      {"exec with parameter",
       [&] { return failure(pool->exec("DELETE FROM nope WHERE id = ?", std::span(&param, 1))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t open = pool->stats().open;
    const db::Error error = c.run();
    EXPECT_EQ(error.code, 1146u);
    EXPECT_EQ(error.message, message);
    EXPECT_EQ(pool->stats().open, open);  // a statement error leaves the connection usable
  }
}

TEST_F(StatementTest, ErrorsRaisedAmongTheRowsKeepTheirText) {
  // The function fails for the third row only, so the error reaches the
  // client while it reads rows, after the statement ran.
  database->sql(
      "DELIMITER //\nCREATE FUNCTION refuse_third(n INT) RETURNS INT NOT DETERMINISTIC BEGIN "
      "IF n = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row 3 is refused'; END IF; RETURN n; END//\n"
      "DELIMITER ;");
  const Value three = int64_t{3};
  // seq_1_to_5 is a virtual table of MariaDB's sequence engine that yields 1 to 5, so two rows are
  // good before the third fails.
  const std::string sql = "SELECT refuse_third(seq) FROM seq_1_to_5";
  const struct {
    const char* name;
    Delivery delivery;
    std::span<const Value> params;
  } cases[] = {
      {"typed", Delivery::Typed, {}},
      {"text", Delivery::Text, {}},
      {"text with a parameter", Delivery::Text, std::span(&three, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the parameter 3 the range starts at the refused row, so here the error comes with the
    // first row and not after two good ones.
    const std::string statement = c.params.empty() ? sql : sql + " WHERE seq >= ?";
    auto rows = pool->query(statement, c.params, c.delivery);
    ASSERT_FALSE(rows);
    // 1644 is the server's code for an unhandled SIGNAL; the text is the one the function set.
    EXPECT_EQ(rows.error().code, 1644u);
    EXPECT_EQ(rows.error().message, "row 3 is refused");
    auto next = pool->query("SELECT 1", {}, c.delivery);  // and the connection is still usable
    EXPECT_TRUE(next);
  }
}

TEST_F(StatementTest, ExecReportsAffectedRowsAndInsertId) {
  // TRUNCATE also restarts AUTO_INCREMENT, which DELETE would not, so the ids below start at 1.
  database->sql("TRUNCATE TABLE counted;");
  // The cases run in order and build on each other. The two-row insert takes ids 3 and 4 and
  // reports the first. The update then touches 20 and 30 but not 10 or the NULL, giving 2, and the
  // delete removes all 4 rows. Statements that generate no id report 0.
  const struct {
    const char* sql;
    std::vector<Value> params;
    uint64_t rowsAffected;
    uint64_t lastInsertId;
  } cases[] = {
      {"INSERT INTO counted(n) VALUES (10)", {}, 1, 1},
      {"INSERT INTO counted(n) VALUES (?)", {int64_t{20}}, 1, 2},
      {"INSERT INTO counted(n) VALUES (?), (?)", {int64_t{30}, null}, 2, 3},
      {"UPDATE counted SET n = n + 1 WHERE n >= ?", {int64_t{20}}, 2, 0},
      {"DELETE FROM counted", {}, 4, 0},
  };
  db::Session session(*pool);  // also through a session
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = session.exec(c.sql, c.params);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->rowsAffected, c.rowsAffected);
    EXPECT_EQ(result->lastInsertId, c.lastInsertId);
  }
}

// DO evaluates its expression and sends no result set. That must count as success with no columns,
// unlike a SELECT without matches, which still has its columns.
TEST_F(StatementTest, StatementWithoutResultGivesAnEmptySet) {
  for (Delivery delivery : {Delivery::Typed, Delivery::Text}) {
    auto result = pool->query("DO 1", {}, delivery);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->columns.empty());
    EXPECT_TRUE(result->rows.empty());
  }
}

}  // namespace
