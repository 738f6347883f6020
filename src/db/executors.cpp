/*
 * Runs a statement and shapes its result as JSON or as workbook bytes. The paged executors pick a
 * Runner, either the engine or the caller's session, and share pageObject or listObject, which
 * check the text, count the rows if the page size calls for it, fetch the page and add the paging
 * fields. The menu and workbook executors fetch on the engine and convert text values by column
 * type through getValue. Each executor refuses a statement that fails sqlCheckParam before
 * anything reaches the database.
 */
#include "db/executors.hpp"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "db/catalogue.hpp"
#include "db/json_values.hpp"

namespace db {
namespace {

// Where a statement runs: on a connection of its own, or in the caller's session.
using Runner = std::function<std::expected<ResultSet, Error>(std::string_view, std::span<const Value>)>;

Runner onEngine() {
  // Typed always: the statement is prepared even without parameters.
  return [](std::string_view sql, std::span<const Value> p) { return Engine().query(sql, p, Delivery::Typed); };
}

// The runner keeps a reference to the session, so it must not outlive it. Count and page then run
// in the same session and see its uncommitted changes.
Runner onSession(Session& session) {
  // Typed with parameters, text without: a plain query when nothing is bound.
  return [&session](std::string_view sql, std::span<const Value> p) { return session.query(sql, p, Delivery::Text); };
}

std::expected<void, Error> checked(const std::string& sql) {
  if (auto ok = sqlCheckParam(sql); !ok) return std::unexpected(Error{0, ok.error()});
  return {};
}

// A count can arrive as a number or, from a session query without parameters, as text, so the
// kinds are tried in turn. Text that does not start with a number gives 0, as does NULL.
int64_t integerOf(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t n = 0;
    std::from_chars(s->data(), s->data() + s->size(), n);
    return n;
  }
  return 0;
}

// Counts by wrapping the statement as a derived table, so the statement must be valid as a
// subquery. The same parameters are bound because its placeholders are all inside the wrapper.
std::expected<int64_t, Error> countRows(const Runner& run, const std::string& sql, const Params& params) {
  auto rs = run("SELECT COUNT(*) as count FROM (" + sql + ") a", params);
  if (!rs) return std::unexpected(rs.error());
  if (rs->rows.empty() || rs->rows[0].empty()) return 0;
  return integerOf(rs->rows[0][0]);
}

struct Paging {
  int64_t rowOffset = 0;
  std::string statement;
};

// LIMIT/OFFSET from a page index and a page size (count > 0).
Paging page(const std::string& sql, int64_t offset, int64_t count) {
  Paging p;
  // The page index becomes a row offset: index 2 with size 20 gives 40, and the statement ends in
  // "LIMIT 20 OFFSET 40". Index 0 adds no OFFSET.
  p.rowOffset = (count > 0 && offset > 0) ? offset * count : offset;
  p.statement = sql + " LIMIT " + std::to_string(count);
  if (p.rowOffset > 0) p.statement += " OFFSET " + std::to_string(p.rowOffset);
  return p;
}

int64_t ceilDiv(int64_t a, int64_t b) { return static_cast<int64_t>(std::ceil(static_cast<double>(a) / static_cast<double>(b))); }

// Adds the fields both page shapes share. The page number counts from 1: row offset 40 with size
// 20 gives ceil(41 / 20) = 3, where dividing 40 itself would give 2. With a size of 0 both divided
// fields are left out, which also avoids a division by zero.
void addPaging(nlohmann::json& shape, int64_t total, int64_t rowOffset, int64_t count) {
  shape["total"] = total;
  shape["code"] = 0;
  shape["message"] = "ok";
  shape["pageSize"] = count;
  if (count > 0) {
    shape["pages"] = ceilDiv(total, count);
    shape["pageNum"] = ceilDiv(rowOffset + 1, count);
  }
}

// Builds the page object in two steps, the count and then the page. The count runs on the bare
// statement, before LIMIT is added, so that it covers all pages.
std::expected<nlohmann::json, Error> pageObject(const Runner& run, const std::string& sql, int64_t offset,
                                                int64_t count, const Params& params) {
  if (auto ok = checked(sql); !ok) return std::unexpected(ok.error());
  int64_t total = 0;
  // Sizes 0 and 1 skip the extra count query; the total then falls back to the number of rows
  // fetched.
  if (count > 1) {
    auto counted = countRows(run, sql, params);
    if (!counted) {
      std::printf("s1 %s\n", counted.error().message.c_str());
      return std::unexpected(counted.error());
    }
    total = *counted;
  }
  // With size 0 the statement runs unchanged, without LIMIT, and the offset has no effect on the
  // result.
  Paging p{offset, sql};
  if (count != 0) p = page(sql, offset, count);
  auto rs = run(p.statement, params);
  if (!rs) return std::unexpected(rs.error());

  // An empty page gives "list": null, not an empty array; clients see the difference.
  nlohmann::json list = nullptr;
  if (!rs->rows.empty()) {
    list = nlohmann::json::array();
    for (const Row& row : rs->rows) list.push_back(rowObject(*rs, row));
  }
  nlohmann::json shape{{"list", std::move(list)}};
  addPaging(shape, total != 0 ? total : static_cast<int64_t>(rs->rows.size()), p.rowOffset, count);
  return shape;
}

enum class ListShape { ColumnLists, RowArrays };

// Fetches like pageObject, then turns the rows into one of two layouts. Both use the same column
// selection, so a column left out of one is left out of the other.
std::expected<nlohmann::json, Error> listObject(const Runner& run, const std::string& sql, int64_t offset,
                                                int64_t count, const Params& params, ListShape shape) {
  if (auto ok = checked(sql); !ok) return std::unexpected(ok.error());
  // Replaced before the count and the paging, so the answer reports a pageSize of 1000 and has
  // pages and pageNum.
  if (count == 0) count = 1000;
  int64_t total = 0;
  if (count > 1) {
    auto counted = countRows(run, sql, params);
    if (!counted) return std::unexpected(counted.error());
    total = *counted;
  }
  const Paging p = page(sql, offset, count);
  auto rs = run(p.statement, params);
  if (!rs) return std::unexpected(rs.error());

  // The columns are those present (not NULL) in the first row, in statement order.
  std::vector<size_t> columns;
  if (!rs->rows.empty()) {
    for (size_t i = 0; i < rs->columns.size(); ++i) {
      // The choice holds for the whole page: a column is judged by row 0 alone. Without rows no
      // column is chosen, and the lists or names come out empty.
      if (!isNull(rs->rows[0][i])) columns.push_back(i);
    }
  }
  nlohmann::json result;
  if (shape == ListShape::ColumnLists) {
    nlohmann::json lists = nlohmann::json::object();
    for (size_t i : columns) {
      nlohmann::json values = nlohmann::json::array();
      for (const Row& row : rs->rows) values.push_back(toJson(row[i]));
      // Keyed by label, so of two columns with the same label the later one replaces the earlier.
      // The row-array layout keeps both.
      lists[rs->columns[i].name] = std::move(values);
    }
    result["lists"] = std::move(lists);
  } else {
    nlohmann::json names = nlohmann::json::array();
    for (size_t i : columns) names.push_back(rs->columns[i].name);
    nlohmann::json rows = nlohmann::json::array();
    for (const Row& row : rs->rows) {
      nlohmann::json values = nlohmann::json::array();
      // Names and values follow the same index list, so position k in each row belongs to name k.
      // A NULL in a later row still takes its place.
      for (size_t i : columns) values.push_back(toJson(row[i]));
      rows.push_back(std::move(values));
    }
    result["columnsname"] = std::move(names);
    result["list"] = std::move(rows);
  }
  addPaging(result, total != 0 ? total : static_cast<int64_t>(rs->rows.size()), p.rowOffset, count);
  return result;
}

// Plain (text) delivery without parameters, typed with them: the statement
// layer prepares every statement that has parameters.
std::expected<ResultSet, Error> typedOrText(const std::string& sql, const Params& params) {
  return Engine().query(sql, params, Delivery::Text);
}

std::expected<nlohmann::json, Error> execObject(const ExecResult& r) {
  return nlohmann::json{{"result", nlohmann::json::object()},
                        {"LastInsertId", r.lastInsertId},
                        {"RowsAffected", r.rowsAffected}};
}

// Lets unique_ptr end the workbook: workbook_close both writes the file and frees the structure,
// so it must run exactly once.
struct WorkbookCloser {
  void operator()(lxw_workbook* w) const {
    if (w) workbook_close(w);
  }
};

}  // namespace

// A NULL column is left out of the object, so rows of one result can have different keys;
// typedRowObject keeps them all.
nlohmann::json rowObject(const ResultSet& rs, const Row& row) {
  nlohmann::json object = nlohmann::json::object();
  for (size_t i = 0; i < row.size(); ++i) {
    if (!isNull(row[i])) object[rs.columns[i].name] = toJson(row[i]);
  }
  return object;
}

double toFixed(double num, int precision) {
  const double output = std::pow(10.0, precision);
  const double scaled = num * output;
  // Adds half a unit away from zero, then cuts off the fraction: 1.25 to one decimal is 12.5, then
  // 13, then 1.3, and -1.25 gives -1.3.
  return std::trunc(scaled + (scaled >= 0 ? 0.5 : -0.5)) / output;
}

TypedValue getValue(const Value& value, const std::string& typeName) {
  const auto* text = std::get_if<std::string>(&value);
  if (!text) {
    return std::visit([](const auto& v) -> TypedValue { return v; }, value);
  }
  const std::string& s = *text;
  if (typeName == "INT" || typeName == "BIGINT" || typeName == "INTEGER" || typeName == "TINYINT" ||
      typeName == "SMALLINT" || typeName == "MEDIUMINT") {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be a number in range; "12a" gives 0, not 12.
    return (ec == std::errc{} && end == s.data() + s.size()) ? n : int64_t{0};
  }
  if (typeName == "BOOL") return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
  if (typeName == "FLOAT" || typeName == "DOUBLE" || typeName == "DECIMAL") {
    float single = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), single);
    if (ec != std::errc{} || end != s.data() + s.size()) single = 0;
    const auto dot = s.find('.');
    const int decimals = static_cast<int>(dot == std::string::npos ? s.size() : s.size() - dot - 1);
    // Rounds to the decimals the text shows, which removes the noise of widening a float: "12.30"
    // has two, so 12.3000002 becomes 12.3. Text without a dot uses its length as precision, which
    // leaves a whole number such as "150" as it is.
    return toFixed(static_cast<double>(single), decimals);
  }
  return s;
}

nlohmann::json typedJson(const TypedValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        // Value has no bool kind, so a bool must be handled before the conversion to Value.
        if constexpr (std::is_same_v<T, bool>) return v;
        else return toJson(Value(v));
      },
      value);
}

std::string cellText(const TypedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) return shortestText(v);
        else if constexpr (std::is_same_v<T, std::string>) return v == "<nil>" ? "" : v;
        else if constexpr (std::is_same_v<T, DateTime>) return dateTimeText(v);
        else return std::to_string(v);
      },
      value);
}

nlohmann::json typedRowObject(const ResultSet& rs, const Row& row) {
  nlohmann::json object = nlohmann::json::object();
  for (size_t i = 0; i < row.size(); ++i) object[rs.columns[i].name] = typedJson(getValue(row[i], rs.columns[i].typeName));
  return object;
}

// The library writes to a path, so the workbook goes through a temporary file that is read back
// and removed. mkstemp reserves a unique name; the descriptor is closed because the library opens
// the path itself. Failure to create the file or the workbook gives an empty string.
std::string workbook(const ResultSet& rs) {
  char path[] = "/tmp/tmrd-workbook-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new(path));
    if (!book) {
      unlink(path);
      return {};
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), "Sheet1");
    for (size_t c = 0; c < rs.columns.size(); ++c) {
      worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), rs.columns[c].name.c_str(), nullptr);
    }
    for (size_t r = 0; r < rs.rows.size(); ++r) {
      for (size_t c = 0; c < rs.columns.size(); ++c) {
        const std::string text = cellText(getValue(rs.rows[r][c], rs.columns[c].typeName));
        if (text.empty()) continue;  // an empty cell
        // Row 0 holds the headers, so data row r goes to sheet row r + 1. Numbers are written as
        // text cells too.
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), text.c_str(), nullptr);
      }
    }
  }  // closing the workbook writes the file
  // Must come after the block above; until the workbook is closed the file does not hold the
  // finished content.
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  unlink(path);
  return bytes;
}

std::expected<nlohmann::json, Error> QueryByMap(const std::string& sqlstr, int64_t offset, int64_t count,
                                                const Params& params) {
  return pageObject(onEngine(), sqlstr, offset, count, params);
}

std::expected<nlohmann::json, Error> QueryByMapT(const std::string& sqlstr, int64_t offset, int64_t count,
                                                 const Params& params, Session& session) {
  return pageObject(onSession(session), sqlstr, offset, count, params);
}

std::expected<nlohmann::json, Error> QueryByList(const std::string& sqlstr, int64_t offset, int64_t count,
                                                 const Params& params) {
  return listObject(onEngine(), sqlstr, offset, count, params, ListShape::ColumnLists);
}

std::expected<nlohmann::json, Error> QueryByListT(const std::string& sqlstr, int64_t offset, int64_t count,
                                                  const Params& params, Session& session) {
  return listObject(onSession(session), sqlstr, offset, count, params, ListShape::ColumnLists);
}

std::expected<nlohmann::json, Error> QueryByListList(const std::string& sqlstr, int64_t offset, int64_t count,
                                                     const Params& params) {
  return listObject(onEngine(), sqlstr, offset, count, params, ListShape::RowArrays);
}

std::expected<nlohmann::json, Error> QueryByListListT(const std::string& sqlstr, int64_t offset, int64_t count,
                                                      const Params& params, Session& session) {
  return listObject(onSession(session), sqlstr, offset, count, params, ListShape::RowArrays);
}

std::expected<nlohmann::json, Error> QueryByMapMenu(const std::string& sqlstr, int64_t offset, int64_t count,
                                                    const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  std::string statement = sqlstr;
  // The offset goes in as it is, not multiplied: offset 40 with count 20 gives "limit 40,20". A
  // negative offset becomes 0, and a count of 0 or less fetches every row.
  if (count > 0) statement += " limit " + std::to_string(std::max<int64_t>(offset, 0)) + "," + std::to_string(count);
  auto rs = typedOrText(statement, params);
  if (!rs) return std::unexpected(rs.error());
  nlohmann::json rows = nlohmann::json::array();
  for (const Row& row : rs->rows) rows.push_back(typedRowObject(*rs, row));
  return rows;
}

std::expected<std::string, Error> QueryByXlsx(const std::string& sqlstr, const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto rs = typedOrText(sqlstr, params);
  if (!rs) return std::unexpected(rs.error());
  std::string bytes = workbook(*rs);
  // A finished workbook is never empty, even without rows, so empty bytes can stand for failure.
  if (bytes.empty()) return std::unexpected(Error{0, "cannot write the workbook"});
  return bytes;
}

std::expected<nlohmann::json, Error> ExecQuery(const std::string& sqlstr, const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto r = Engine().exec(sqlstr, params);
  if (!r) return std::unexpected(r.error());
  return execObject(*r);
}

// Runs in the caller's session, so the change belongs to its open transaction, if any. Unlike
// ExecQuery, it gives LastInsertId as text and the number under LastInsertIdStr.
std::expected<nlohmann::json, Error> ExecQueryT(const std::string& sqlstr, const Params& params, Session& session) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto r = session.exec(sqlstr, params);
  if (!r) {
    std::printf("exe %s\n", r.error().message.c_str());
    return std::unexpected(r.error());
  }
  return nlohmann::json{{"LastInsertId", std::to_string(r->lastInsertId)},
                        {"LastInsertIdStr", r->lastInsertId},
                        {"RowsAffected", r->rowsAffected},
                        {"result", nlohmann::json::object()}};
}

}  // namespace db
