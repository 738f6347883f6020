#pragma once
// Values as they come out of (and go into) MariaDB.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace db {

// An error of the database or of its client, with the server's text unchanged.
struct Error {
  unsigned code = 0;  // server or client error number; 0 for our own errors
  std::string message;
};

// DATE, DATETIME and TIMESTAMP values, in the server's local time.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned microsecond = 0;
  bool operator==(const DateTime&) const = default;
};

// NULL, integer, unsigned integer, floating point (FLOAT widened exactly), text, date-time.
using Value = std::variant<std::monostate, int64_t, uint64_t, double, std::string, DateTime>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

struct Column {
  std::string name;      // the label (alias) of the column
  std::string typeName;  // the database type name, e.g. "INT", "DECIMAL", "VARCHAR", "UNSIGNED BIGINT"
};

using Row = std::vector<Value>;

struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

struct ExecResult {
  uint64_t rowsAffected = 0;
  uint64_t lastInsertId = 0;
};

// Receives a result as it is read: the columns once, then each row. The
// values are valid only during the call; a sink that wants to stop (a cap)
// returns an error, and the rest of the result is read and dropped.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void columns(const std::vector<Column>& columns) = 0;
  virtual std::expected<void, Error> row(const Row& values) = 0;
};

// Typed: a prepared statement (binary protocol) gives numbers as numbers.
// Text: a plain query gives every value as text, except dates.
// AllText: every value as text, except dates, with parameters too: the client
// library writes a prepared statement's numbers as the plain query would
// (a column's fixed decimals, zero fill).
enum class Delivery { Typed, Text, AllText };

}  // namespace db
