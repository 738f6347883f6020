#pragma once
// The result shapes clients receive, as pure functions of rows: row objects,
// typed rows, the page frame, workbooks; and the same shapes written
// straight into a JSON text as rows stream in, without a tree per value.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/value.hpp"

namespace shapes {

using db::Column;
using db::ResultSet;
using db::Row;

// {label: value} without the NULL columns; a label given twice keeps the later value.
nlohmann::json rowObject(const ResultSet& rs, const Row& row);
nlohmann::json rowObject(const std::vector<Column>& columns, const Row& row);
// Every row of a result as a row object.
std::vector<nlohmann::json> rowObjects(const ResultSet& rs);

// The column a row object keeps for a label (the last of that label); nothing when absent.
std::optional<std::size_t> columnIndex(const std::vector<Column>& columns, std::string_view label);
// That column's value in one row of a result; NULL when the result has no such column.
const db::Value& valueOf(const ResultSet& rs, std::size_t row, std::string_view label);

// The same for the columns the server reads from a farm's own tables, whose
// names a farm may spell in any case: a label is matched as MariaDB matches
// column names, without regard to ASCII case. The exact spelling comes first
// (as above), else the last column that differs from it only in case.
std::optional<std::size_t> columnIgnoringCase(const std::vector<Column>& columns, std::string_view label);
const db::Value& valueIgnoringCase(const ResultSet& rs, std::size_t row, std::string_view label);
// A row object's member matched the same way; nullptr when it has none.
const nlohmann::json* memberIgnoringCase(const nlohmann::json& object, std::string_view label);

// Rounds half away from zero to `precision` decimals.
double toFixed(double num, int precision);
// Written with three decimals (round to nearest) and read back; a value that
// is not finite gives 0. The figures shown to users are rounded so.
double TransFloat(double x);

// A column value after the typed conversion: a bool may appear besides the database's kinds.
using TypedValue = std::variant<std::monostate, int64_t, uint64_t, double, std::string, db::DateTime, bool>;

// A value that arrived as text, converted by its column's database type name;
// other values pass unchanged.
TypedValue getValue(const db::Value& value, const std::string& typeName);
nlohmann::json typedJson(const TypedValue& value);
// The plain text form of a typed value as a workbook cell shows it (NULL: empty).
std::string cellText(const TypedValue& value);
// A database value as text the same way: integers in decimal, NULL as "".
std::string textOf(const db::Value& value);
// {label: typed value} with every column.
nlohmann::json typedRowObject(const ResultSet& rs, const Row& row);
// The rows as an XLSX workbook of one sheet, "Sheet1" (the file's bytes; empty when it cannot be written).
std::string workbook(const ResultSet& rs);
// One named sheet of a workbook: a header row of the column labels, then the rows.
struct Sheet {
  std::string name;  // at most 31 characters, none of []:*?/\ (the format's rule)
  const ResultSet& rows;
};
// The sheets, in order, as one XLSX workbook (empty when it cannot be written).
std::string workbook(const std::vector<Sheet>& sheets);

// What the paged shapes say about paging: "total", and with a page size
// "pages" and "pageNum" from the row offset.
struct Paging {
  int64_t total = 0;
  int64_t rowOffset = 0;
  int64_t count = 0;
};
void addPaging(nlohmann::json& shape, const Paging& paging);

// The paged shapes as JSON values. The total is the counted one, or the
// number of rows when it is 0.
enum class ListShape { PageObject, ColumnLists, RowArrays };
nlohmann::json pageObject(const ResultSet& rs, Paging paging);
nlohmann::json listObject(const ResultSet& rs, ListShape shape, Paging paging);

// Row objects as JSON text, the bytes rowObject's dump writes: the keys of a
// result's columns are sorted and written once, then copied per row.
class RowObjectWriter {
 public:
  void columns(const std::vector<Column>& columns);
  // {label: value} without the NULL columns; with `asText` every value as a
  // string, in its workbook-cell form. `extraKey` (when not empty) is one more
  // member, already JSON text in `extraJson`, put in key order and replacing
  // a column of the same label.
  void write(std::string& out, const Row& values, bool asText = false, std::string_view extraKey = {},
             std::string_view extraJson = {}) const;

 private:
  std::vector<std::string> names_;       // per labelOrder_ entry: the label
  std::vector<std::size_t> labelOrder_;  // column indexes, sorted by label, later duplicates first
  std::vector<std::string> keys_;        // per labelOrder_ entry: the key as JSON text with its ':'
  std::vector<std::size_t> groupStart_;  // per labelOrder_ entry: where the run of its label starts
};

// The paged shapes as JSON text, built while the rows stream in. Each
// writes exactly the bytes that dumping the equivalent JSON value writes.
class ShapeWriter : public db::RowSink {
 public:
  ShapeWriter(ListShape shape, std::string& out) : shape_(shape), out_(out) {}
  void columns(const std::vector<Column>& columns) override;
  std::expected<void, db::Error> row(const Row& values) override;
  // Closes the shape; the total is the counted one, or the rows seen when 0.
  void finish(int64_t countedTotal, int64_t rowOffset, int64_t count);
  int64_t rows() const { return rows_; }

 private:
  ListShape shape_;
  std::string& out_;
  std::vector<Column> columns_;
  RowObjectWriter objects_;
  std::vector<std::size_t> present_;      // list shapes: the columns not NULL in the first row
  std::vector<std::string> columnTexts_;  // column lists: each present column's values so far, as JSON
  int64_t rows_ = 0;
};

}  // namespace shapes
