// Spreadsheet import: date cells, row checks, statements per row in their own
// transaction, the row limit and workbooks that are none.
#include "api/import.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "db/statement.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Each row of the table feeds one cell text, with 2026-12-15 as the date an empty cell falls back
// to. Whole numbers are day serials counted from 1899-12-30, so -1 is the day before that and
// 44197 is 2021-01-01. The accepted range runs from serial -693593 (0001-01-01) to 2958465
// (9999-12-31), and one day more is refused, as is a fraction. Written dates need two-digit months
// and days and must exist in the calendar.
TEST(TransfTime, DateCells) {
  const struct {
    const char* cell;
    const char* date;  // nullptr: refused
  } cases[] = {{"", "2026-12-15"},           {"44197", "2021-01-01"},
               {"-1", "1899-12-29"},         {"01-15-21", "2021-01-15"},
               {"2021-03-05", "2021-03-05"}, {"2021/03/05", "2021-03-05"},
               {"2021.03.05", "2021-03-05"}, {"2021-03-5", nullptr},
               {"2021-02-30", nullptr},      {"2021/3/5", nullptr},
               {"yesterday", nullptr},       {"44197.5", nullptr},
               {"2958465", "9999-12-31"},    {"-693593", "0001-01-01"},
               {"2958466", nullptr},         {"99999999999999999999", nullptr}};
  for (const auto& c : cases) {
    auto date = api::TransfTime(c.cell, "2026-12-15");
    if (c.date) {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(date) << c.cell;
      EXPECT_EQ(*date, c.date) << c.cell;
    } else {
      // The streamed text is evaluated when the expectation fails, which is when date holds a
      // value, so the dereference does not touch an empty optional.
      EXPECT_FALSE(date) << c.cell << " gave " << *date;
    }
  }
}

// A workbook with one sheet written by `fill`, as its bytes.
std::string workbook(const std::string& sheet, const std::function<void(lxw_workbook*, lxw_worksheet*)>& fill) {
  // The process id keeps test processes running side by side off each other's file. Within one
  // process the path repeats, so the file is removed again before returning.
  const std::string path = "/tmp/tmrd-import-" + std::to_string(::getpid()) + ".xlsx";
  lxw_workbook_options options{};
  // In constant memory mode the library flushes a row once a later one is begun, so `fill` must
  // write its rows in ascending order. A cell added to an earlier row would be lost.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(book, sheet.c_str());
  fill(book, ws);
  // Closing is what assembles the file and frees the book, so it has to come before the read
  // below.
  EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

// insertItem spells its parameters with stray blanks and as PastureId, while the form sends
// pastureid, so names must match trimmed and regardless of case. snowid and jwt_username come from
// neither sheet nor form: the test expects a positive id and the token's user. A statement that
// selects a non-empty msg refuses its row, which checkItem does for E. An empty or NULL msg lets
// the row pass.
constexpr const char* setup = R"sql(
CREATE TABLE items (name VARCHAR(20), weight DECIMAL(10,2), day DATE, pastureid INT, id BIGINT, who VARCHAR(20));
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('insertItem', 'INSERT INTO items VALUES (?, ?, ?, ?, ?, ?)', 'name, weight ,day,PastureId,snowid,jwt_username'),
  ('checkItem', 'SELECT IF(? = ''E'', ''名称重复'', '''') msg', 'name'),
  ('accept', 'SELECT NULL msg', '');
)sql";

// The server and its items table are started once and shared by the tests of this suite, so a test
// that adds rows must remove them if another counts the table.
class Import : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("api_import", setup); }
  static json post(const std::string& bytes, const std::string& names, const std::string& sheet = "牛舍") {
    // `names` is a comma-separated list of statements run for each row. The blanks and trailing
    // comma in requiredParams are deliberate input: they must still yield the one name "name".
    httplib::MultipartFormDataItems form{{"file", bytes, "items.xlsx", "application/octet-stream"},
                                         {"name", names, "", ""},
                                         {"sheetname", sheet, "", ""},
                                         {"pastureid", "3", "", ""},
                                         {"requiredParams", " name ,", "", ""},
                                         {"dateParams", "day", "", ""},
                                         {"numParams", "weight", "", ""}};
    auto client = app->client();
    client.set_read_timeout(300);  // 9,999 transactions on a busy machine
    auto res = client.Post("/authdata/ImportExcel", {{"token", AppServer::token("importer")}}, form);
    EXPECT_TRUE(res);
    // Parsing runs with exceptions off, so a body that is not JSON gives a discarded value instead
    // of a throw. A missing response gives null.
    return res ? json::parse(res->body, nullptr, false) : json();
  }
};

TEST_F(Import, RowsAreCheckedAndWrittenOneByOne) {
  const std::string book = workbook("牛舍", [](lxw_workbook* wb, lxw_worksheet* ws) {
    lxw_format* shortDate = workbook_add_format(wb);
    // Format 14 is the built-in short date, so the cell reaches the import as formatted text and
    // not as its serial. 44211 is 14 days after 44197, hence 2021-01-15.
    format_set_num_format_index(shortDate, 14);
    const char* headings[] = {"name", "weight", "day", "note"};
    for (int j = 0; j < 4; ++j) worksheet_write_string(ws, 0, j, headings[j], nullptr);
    worksheet_write_string(ws, 1, 0, "A", nullptr);  // 01-15-21 as the workbook shows it
    worksheet_write_number(ws, 1, 1, 10, nullptr);
    worksheet_write_number(ws, 1, 2, 44211, shortDate);
    worksheet_write_string(ws, 2, 0, "B", nullptr);
    worksheet_write_number(ws, 2, 1, -1, nullptr);
    worksheet_write_string(ws, 3, 0, "C", nullptr);
    worksheet_write_string(ws, 3, 2, "2021-03-5", nullptr);
    worksheet_write_number(ws, 4, 1, 5, nullptr);    // no name
    worksheet_write_string(ws, 5, 0, "D", nullptr);  // empty weight and day: 0 and today
    worksheet_write_string(ws, 5, 3, "note", nullptr);
    worksheet_write_string(ws, 6, 0, "E", nullptr);  // refused by the second statement
    worksheet_write_number(ws, 6, 1, 7, nullptr);
    worksheet_write_string(ws, 6, 2, "2021/03/05", nullptr);
  });
  const json answer = post(book, "insertItem,checkItem");
  ASSERT_EQ(answer["msg"], "ok") << answer;
  // Of six records A and D succeed. B, C, the nameless row and E fail, and the result lists them
  // in sheet order.
  EXPECT_EQ(answer["data"]["success"], 2);
  EXPECT_EQ(answer["data"]["err_count"], 4);
  const json& failed = answer["data"]["result"];
  ASSERT_EQ(failed.size(), 4u) << failed;
  EXPECT_EQ(failed[0]["error_msg"], "weight 为数值类型且不可为负数");
  EXPECT_EQ(failed[1]["error_msg"], "day 格式错误");
  EXPECT_EQ(failed[2]["error_msg"], "name 未填或格式错误");
  EXPECT_EQ(failed[3]["error_msg"], "名称重复");
  EXPECT_EQ(failed[3]["input"], "");
  EXPECT_EQ(failed[3]["name"], "E");

  // E's insert was rolled back with its row; A and D stay. D's day is the import's today, which
  // may have been yesterday by the time of the query.
  const auto items = testing_support::textRows(
      app->context().pool,
      "SELECT name, weight, day BETWEEN CURDATE() - INTERVAL 1 DAY AND CURDATE(), pastureid, id > 0, who "
      "FROM items ORDER BY name");
  ASSERT_EQ(items.size(), 2u);
  // The third column is the BETWEEN test, not the date: 0 for A, whose day lies in 2021, and 1 for
  // D, whose empty cell became today.
  EXPECT_EQ(items[0], (std::vector<std::string>{"A", "10.00", "0", "3", "1", "importer"}));
  EXPECT_EQ(items[1], (std::vector<std::string>{"D", "0.00", "1", "3", "1", "importer"}));
  EXPECT_EQ(testing_support::textRows(app->context().pool, "SELECT day FROM items WHERE name = 'A'")[0][0],
            "2021-01-15");
}

// Without the statement cache each statement is still looked up once per
// import, not once per row.
TEST_F(Import, StatementsAreLookedUpOncePerImport) {
  const std::string book = workbook("牛舍", [](lxw_workbook*, lxw_worksheet* ws) {
    worksheet_write_string(ws, 0, 0, "name", nullptr);
    worksheet_write_string(ws, 0, 1, "day", nullptr);
    for (lxw_row_t r = 1; r <= 5; ++r) {
      worksheet_write_string(ws, r, 0, ("X" + std::to_string(r)).c_str(), nullptr);
      worksheet_write_string(ws, r, 1, "2021-03-05", nullptr);
    }
  });
  testing::internal::CaptureStdout();
  // Logging is switched on after the capture starts and off before it is read, so the captured
  // text covers this one import.
  db::setStatementLog(true);
  const json answer = post(book, "insertItem,checkItem");
  db::setStatementLog(false);
  const std::string log = testing::internal::GetCapturedStdout();
  // Checked after the log is off and the capture has ended, so a failure here leaves neither
  // switched on for later tests.
  ASSERT_EQ(answer["data"]["success"], 5) << answer;
  int lookups = 0;
  for (std::size_t at = log.find("FROM apisql WHERE sqlname"); at != std::string::npos;
       at = log.find("FROM apisql WHERE sqlname", at + 1)) {
    ++lookups;
  }
  // Two statement names give two lookups. One lookup per row would give ten for the five rows.
  EXPECT_EQ(lookups, 2) << log;
  // The table outlives this test, so X1 to X5 are taken out again.
  app->database().sql("DELETE FROM items WHERE name LIKE 'X%'");
}

TEST_F(Import, LimitsAndWorkbooksThatAreNone) {
  const std::string headingOnly =
      workbook("牛舍", [](lxw_workbook*, lxw_worksheet* ws) { worksheet_write_string(ws, 0, 0, "name", nullptr); });
  EXPECT_EQ(post(headingOnly, "accept")["data"], (json{{"result", json::array()}, {"success", 0}, {"err_count", 0}}));
  // A sheet the workbook lacks has no rows.
  EXPECT_EQ(post(headingOnly, "accept", "其他")["data"]["success"], 0);

  // 12,000 rows: the heading and 9,999 records are read.
  const std::string large = workbook("牛舍", [](lxw_workbook*, lxw_worksheet* ws) {
    worksheet_write_string(ws, 0, 0, "name", nullptr);
    // Rows 1 to 11,999 hold numbers, which also satisfy the required name. The accept statement
    // refuses none of them, so the success count equals the number of records read.
    for (lxw_row_t r = 1; r < 12000; ++r) worksheet_write_number(ws, r, 0, r, nullptr);
  });
  EXPECT_EQ(post(large, "accept")["data"]["success"], 9999);

  // A statement the catalogue lacks fails every row, with the database's text.
  const std::string one = workbook("牛舍", [](lxw_workbook*, lxw_worksheet* ws) {
    worksheet_write_string(ws, 0, 0, "name", nullptr);
    worksheet_write_string(ws, 1, 0, "x", nullptr);
  });
  const json unknown = post(one, "noSuchStatement");
  EXPECT_EQ(unknown["data"]["err_count"], 1);
  EXPECT_FALSE(unknown["data"]["result"][0]["error_msg"].get<std::string>().empty());

  // Not a workbook: a failure that says so, nothing written.
  const json refused = post("PK not really a zip", "insertItem");
  EXPECT_EQ(refused["msg"], "fail");
  // Here data is a message string, where a completed import answers with an object.
  EXPECT_NE(refused["data"].get<std::string>().find("not an XLSX workbook"), std::string::npos) << refused;
  // No file at all.
  auto res = app->client().Post("/authdata/ImportExcel", {{"token", AppServer::token("importer")}},
                                httplib::MultipartFormDataItems{{"name", "insertItem", "", ""}});
  // Without a file the answer is still code 200, with msg "fail" and an empty object as data.
  EXPECT_EQ(json::parse(res->body), (json{{"code", 200}, {"msg", "fail"}, {"data", json::object()}}));
}

}  // namespace
