/*
 * Sends SQL to the server over one connection and turns what comes back into rows of values or an
 * affected count. Queries without parameters can go as plain text, while parameters or typed
 * delivery need a prepared statement, either used once or kept on the connection. Both ways stream
 * rows into a sink and then read every further result, because the connection takes no new command
 * before that. Errors pass through fail(), which marks a connection broken when it must not be
 * reused.
 */
#include "db/statement.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/console.hpp"
#include "host/metrics.hpp"

namespace db {
namespace {

// Read by each statement on any thread, so it is atomic; no other data depends on it, which is why
// a relaxed load is enough.
std::atomic<bool> statementLog{false};

using Stmt = StmtHandle;

// The database type name of a column as clients know it ("INT", "VARCHAR", "UNSIGNED BIGINT", ...).
std::string typeName(const MYSQL_FIELD& f) {
  // Binary and character columns share their type codes; the character set number tells a BLOB
  // from a TEXT.
  const bool binary = f.charsetnr == 63;
  const std::string sign = (f.flags & UNSIGNED_FLAG) ? "UNSIGNED " : "";
  switch (f.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_TINY: return sign + "TINYINT";
    case MYSQL_TYPE_SHORT: return sign + "SMALLINT";
    case MYSQL_TYPE_LONG: return sign + "INT";
    case MYSQL_TYPE_INT24: return sign + "MEDIUMINT";
    case MYSQL_TYPE_LONGLONG: return sign + "BIGINT";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2: return "DATETIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING: return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_TINY_BLOB: return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB: return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    // An unknown type gets an empty name, not an error, so the rows can still be read.
    default: return "";
  }
}

struct ResultFree {
  // For a streamed result, freeing also reads the rows not yet fetched, which the drain below
  // relies on.
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using Result = std::unique_ptr<MYSQL_RES, ResultFree>;

// Errors after which the connection cannot be trusted any more.
bool isConnectionError(unsigned code) {
  // These are client-side codes. A server error such as a duplicate key is not among them and
  // leaves the connection usable.
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_COMMANDS_OUT_OF_SYNC ||
         code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR || code == CR_UNKNOWN_ERROR;
}

// A cluster node outside the primary component refuses every command on
// this connection; a new one may reach a node that serves.
constexpr unsigned nodeNotReady = 1047;  // ER_UNKNOWN_COM_ERROR: "WSREP has not yet prepared node"

// Marking the connection broken makes the lease close it instead of resetting it. A node that is
// not ready breaks it too, but is counted as a failed statement, since the connection itself still
// answered.
Error fail(Connection& c, unsigned code, const char* message) {
  const bool connectionLost = isConnectionError(code);
  if (connectionLost || code == nodeNotReady) c.broken = true;
  metrics::databaseFailure(connectionLost ? "connection" : "statement");
  return Error{code, message};
}
Error connectionError(Connection& c) { return fail(c, mysql_errno(c.handle.get()), mysql_error(c.handle.get())); }
// A statement keeps its own error code and text, apart from those of the connection.
Error statementError(Connection& c, MYSQL_STMT* stmt) {
  return fail(c, mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
}
// An error the server sends among the rows (a stored function that signals
// for one row) may be left on the connection rather than on the statement.
Error fetchError(Connection& c, MYSQL_STMT* stmt) {
  if (mysql_stmt_errno(stmt) == 0 && mysql_errno(c.handle.get()) != 0) return connectionError(c);
  return statementError(c, stmt);
}

void logStatement(std::string_view sql, std::span<const Value> params) {
  if (!statementLog.load(std::memory_order_relaxed)) return;
  // The line is built whole and written in one call, so lines from several threads do not mix.
  // Values 7 and NULL end it with " [7 <nil>]".
  std::string line = "[SQL] ";
  line += sql;
  if (!params.empty()) {
    line += " [";
    for (size_t i = 0; i < params.size(); ++i) {
      if (i) line += ' ';
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              line += "<nil>";
            else if constexpr (std::is_same_v<T, std::string>)
              line += host::printable(v);
            else if constexpr (std::is_same_v<T, DateTime>)
              line += "<date>";
            else
              line += std::to_string(v);
          },
          params[i]);
    }
    line += ']';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// TIME is left out on purpose of both readers: it has no date, so it reaches the caller as text.
bool isTemporal(enum_field_types type) {
  return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE || type == MYSQL_TYPE_DATETIME ||
         type == MYSQL_TYPE_TIMESTAMP || type == MYSQL_TYPE_DATETIME2 || type == MYSQL_TYPE_TIMESTAMP2;
}

// YEAR counts as an integer here, so typed delivery gives a number for it.
bool isInteger(enum_field_types type) {
  return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_LONG || type == MYSQL_TYPE_INT24 ||
         type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_YEAR;
}

// "YYYY-MM-DD[ hh:mm:ss[.ffffff]]" as the text protocol writes dates.
DateTime parseDateTime(const char* text, unsigned long length) {
  DateTime t;
  // sscanf needs a closing zero, which a buffer with a length does not promise. For a bare date it
  // stops after the day and leaves the time fields at their defaults.
  std::string s(text, length);
  unsigned fraction = 0;
  int digits = 0;
  std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
  if (auto dot = s.find('.'); dot != std::string::npos) {
    for (size_t i = dot + 1; i < s.size() && digits < 6 && std::isdigit(static_cast<unsigned char>(s[i]));
         ++i, ++digits) {
      // Digits are gathered and then padded to microseconds: ".25" gives 25 after two digits, and
      // four more steps make it 250000. Digits after the sixth are ignored.
      fraction = fraction * 10 + static_cast<unsigned>(s[i] - '0');
    }
    for (; digits < 6; ++digits) fraction *= 10;
  }
  t.microsecond = fraction;
  return t;
}

DateTime fromMysqlTime(const MYSQL_TIME& m) {
  return DateTime{static_cast<int>(m.year),
                  static_cast<int>(m.month),
                  static_cast<int>(m.day),
                  static_cast<int>(m.hour),
                  static_cast<int>(m.minute),
                  static_cast<int>(m.second),
                  static_cast<unsigned>(m.second_part)};
}

std::vector<Column> describe(MYSQL_FIELD* fields, unsigned count) {
  std::vector<Column> columns;
  columns.reserve(count);
  for (unsigned i = 0; i < count; ++i) columns.push_back({fields[i].name, typeName(fields[i])});
  return columns;
}

// Bound parameter storage; MYSQL_BIND points into it, so it must not move.
struct ParamSlots {
  // Both vectors get their full size at once, so the pointers into them stay valid. Numbers and
  // strings are not copied: the binds point into the caller's parameters, which must live until
  // the statement has run. The const casts are needed because the library uses one struct for
  // input and output.
  explicit ParamSlots(std::span<const Value> params) : binds(params.size()), times(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = const_cast<T*>(&v);
              // Without the flag the server would take the largest unsigned value,
              // 18446744073709551615, for -1.
              b.is_unsigned = std::is_same_v<T, uint64_t>;
            } else if constexpr (std::is_same_v<T, double>) {
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = const_cast<double*>(&v);
            } else if constexpr (std::is_same_v<T, std::string>) {
              b.buffer_type = MYSQL_TYPE_STRING;
              b.buffer = const_cast<char*>(v.data());
              // The explicit length lets a string with zero bytes inside arrive whole.
              b.buffer_length = v.size();
              b.length_value = v.size();
            } else {
              // Dates need converting, so each has a slot of its own at the parameter's index; the
              // other slots stay unused.
              MYSQL_TIME& m = times[i];
              // The fields were read from a valid date and time: none is negative.
              m.year = static_cast<unsigned>(v.year), m.month = static_cast<unsigned>(v.month),
              m.day = static_cast<unsigned>(v.day);
              m.hour = static_cast<unsigned>(v.hour), m.minute = static_cast<unsigned>(v.minute),
              m.second = static_cast<unsigned>(v.second), m.second_part = v.microsecond;
              m.time_type = MYSQL_TIMESTAMP_DATETIME;
              b.buffer_type = MYSQL_TYPE_DATETIME;
              b.buffer = &m;
            }
          },
          params[i]);
    }
  }
  std::vector<MYSQL_BIND> binds;
  std::vector<MYSQL_TIME> times;
};

// Tells which member of a ResultSlot holds the fetched value; Null has none.
enum class SlotKind { Null, Signed, Unsigned, Float, Double, Time, Text };

// Text columns start with this much room; a longer value is fetched whole.
constexpr unsigned long initialTextRoom = 256;

// The library writes each fetched row into these fields through the binds, so a slot must stay in
// place from binding to the last fetch.
struct ResultSlot {
  SlotKind kind = SlotKind::Text;
  // Holds signed and unsigned columns alike; the kind decides how the bits are read.
  int64_t integer = 0;
  float single = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::string text;
  unsigned long length = 0;
  my_bool isNull = 0;
  my_bool error = 0;
};

std::expected<MYSQL_STMT*, Error> bindAndRun(Connection& c, MYSQL_STMT* stmt, std::span<const Value> params,
                                             ParamSlots& slots) {
  // The bind call gets no array length and reads as many entries as the statement has
  // placeholders, so a shorter list would be read past its end. The mismatch is reported with code
  // 0 and does not break the connection.
  const unsigned long expected = mysql_stmt_param_count(stmt);
  if (expected != params.size()) {
    return std::unexpected(
        Error{0, "sql: expected " + std::to_string(expected) + " arguments, got " + std::to_string(params.size())});
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt, slots.binds.data()) != 0) {
    return std::unexpected(statementError(c, stmt));
  }
  if (mysql_stmt_execute(stmt) != 0) return std::unexpected(statementError(c, stmt));
  return stmt;
}

// On failure the error is read first, and the statement closes as it goes out of scope.
std::expected<Stmt, Error> prepare(Connection& c, std::string_view sql) {
  Stmt stmt(mysql_stmt_init(c.handle.get()));
  if (!stmt) return std::unexpected(connectionError(c));
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    return std::unexpected(statementError(c, stmt.get()));
  return stmt;
}

std::expected<Stmt, Error> prepareAndRun(Connection& c, std::string_view sql, std::span<const Value> params,
                                         ParamSlots& slots) {
  auto stmt = prepare(c, sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ran = bindAndRun(c, stmt->get(), params, slots); !ran) return std::unexpected(ran.error());
  // Ownership moves to the caller because the results are still to be read from the statement;
  // closing it here would discard them.
  return std::move(*stmt);
}

// The same with the connection's prepared copy of the statement, prepared on first use.
std::expected<MYSQL_STMT*, Error> runPrepared(Connection& c, std::string_view sql, std::span<const Value> params,
                                              ParamSlots& slots) {
  // The exact text is the key, so two texts that differ by one space are prepared separately. A
  // failed prepare is not kept and is tried again next time.
  auto found = c.prepared.find(std::string(sql));
  if (found == c.prepared.end()) {
    auto stmt = prepare(c, sql);
    if (!stmt) return std::unexpected(stmt.error());
    found = c.prepared.emplace(std::string(sql), std::move(*stmt)).first;
  }
  return bindAndRun(c, found->second.get(), params, slots);
}

// Runs the statement: the connection's kept copy when it is repeated, else
// one prepared now and handed to `own`, to be closed by the caller.
std::expected<MYSQL_STMT*, Error> runStatement(Connection& c, std::string_view sql, std::span<const Value> params,
                                               ParamSlots& slots, Repeated repeated, Stmt& own) {
  // Here `own` stays empty, since the connection keeps the statement and closes it when the lease
  // ends.
  if (repeated == Repeated::Yes) return runPrepared(c, sql, params, slots);
  auto ran = prepareAndRun(c, sql, params, slots);
  if (!ran) return std::unexpected(ran.error());
  own = std::move(*ran);
  return own.get();
}

// Reads and drops every further result of a prepared statement (a CALL
// returns one per SELECT it runs, then a status): the connection is left
// ready for the next command, and an error in a later result is reported.
std::expected<void, Error> drainStatement(Connection& c, MYSQL_STMT* s) {
  // The current result must be freed before the next can be asked for.
  mysql_stmt_free_result(s);
  while (mysql_stmt_more_results(s)) {
    const int status = mysql_stmt_next_result(s);
    // A positive status is an error, a negative one means no more results, and 0 means another is
    // ready.
    if (status > 0) return std::unexpected(statementError(c, s));
    if (status < 0) break;
    // The closing status of a CALL has no columns, so there is nothing to fetch for it.
    if (mysql_stmt_field_count(s) > 0) {
      if (mysql_stmt_store_result(s) != 0) return std::unexpected(statementError(c, s));
      mysql_stmt_free_result(s);
    }
  }
  return {};
}

// The same for the plain path.
std::expected<void, Error> drainConnection(Connection& c) {
  MYSQL* handle = c.handle.get();
  while (mysql_more_results(handle)) {
    const int status = mysql_next_result(handle);
    if (status > 0) return std::unexpected(connectionError(c));
    if (status < 0) break;
    Result discard(mysql_use_result(handle));  // freeing it reads the rest of its rows
    // No result is normal for a status without columns; with columns expected it is an error.
    if (!discard && mysql_field_count(handle) != 0) return std::unexpected(connectionError(c));
  }
  return {};
}

// Streams the rows of a prepared statement into the sink, one at a time:
// nothing but the current row is held on this side. With `asText` every value
// but a date is fetched as text, which the client library writes from the
// column's description as the text protocol would.
std::expected<void, Error> preparedRows(Connection& c, std::string_view sql, std::span<const Value> params,
                                        RowSink& sink, Repeated repeated, bool asText) {
  ParamSlots paramSlots(params);
  Stmt own;  // a statement run once is closed on the way out
  MYSQL_STMT* s = nullptr;
  if (auto ran = runStatement(c, sql, params, paramSlots, repeated, own); ran) {
    s = *ran;
  } else {
    return std::unexpected(ran.error());
  }
  // No metadata means either a failure or a statement without a result set; the error number tells
  // which.
  Result meta(mysql_stmt_result_metadata(s));
  if (!meta) {
    if (mysql_stmt_errno(s) != 0) return std::unexpected(statementError(c, s));
    sink.columns({});
    return drainStatement(c, s);  // a statement without a result set
  }

  const unsigned count = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  sink.columns(describe(fields, count));

  // Sized once, before the binds take pointers into the slots; growing it later would leave them
  // dangling.
  std::vector<ResultSlot> slots(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    ResultSlot& slot = slots[i];
    MYSQL_BIND& b = binds[i];
    // Written anew at each fetch: whether the value is NULL, its full length, and whether it was
    // cut.
    b.is_null = &slot.isNull;
    b.length = &slot.length;
    b.error = &slot.error;
    // Shared by the two branches that fetch text.
    auto textSlot = [&] {
      slot.kind = SlotKind::Text;
      slot.text.resize(initialTextRoom);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = slot.text.data();
      b.buffer_length = slot.text.size();
    };
    if (f.type == MYSQL_TYPE_NULL) {
      slot.kind = SlotKind::Null;
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (asText && !isTemporal(f.type)) {  // NOLINT(bugprone-branch-clone): text first, as the last branch
      // An INT 42 arrives as "42" here. Dates skip this branch and become DateTime values in both
      // modes.
      textSlot();
    } else if (isInteger(f.type)) {
      // Every integer width is fetched as 64 bits; the library widens the smaller ones.
      slot.kind = (f.flags & UNSIGNED_FLAG) ? SlotKind::Unsigned : SlotKind::Signed;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &slot.integer;
      b.is_unsigned = static_cast<my_bool>((f.flags & UNSIGNED_FLAG) != 0);
    } else if (f.type == MYSQL_TYPE_FLOAT) {
      slot.kind = SlotKind::Float;
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &slot.single;
    } else if (f.type == MYSQL_TYPE_DOUBLE) {
      slot.kind = SlotKind::Double;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &slot.real;
    } else if (isTemporal(f.type)) {
      slot.kind = SlotKind::Time;
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &slot.time;
    } else {
      // DECIMAL ends up here among others, so its digits stay exact instead of being rounded to a
      // double.
      textSlot();
    }
  }
  if (count && mysql_stmt_bind_result(s, binds.data()) != 0) return std::unexpected(statementError(c, s));

  std::expected<void, Error> outcome;
  Row row(count);
  for (;;) {
    // A cut value is reported by a status of its own, which falls through to the copying below;
    // only 1 is an error.
    const int status = mysql_stmt_fetch(s);
    if (status == MYSQL_NO_DATA) break;
    if (status == 1) return std::unexpected(fetchError(c, s));
    if (!outcome) continue;  // the sink stopped: the rest is read and dropped
    for (unsigned i = 0; i < count; ++i) {
      ResultSlot& slot = slots[i];
      Value& value = row[i];
      if (slot.isNull || slot.kind == SlotKind::Null) {
        value = std::monostate{};
        continue;
      }
      switch (slot.kind) {
        case SlotKind::Signed: value = slot.integer; break;
        case SlotKind::Unsigned: {
          const auto u = static_cast<uint64_t>(slot.integer);
          // An unsigned value that fits is handed on as signed, so 5 has the same value type
          // whatever the column. Only values from 9223372036854775808 up stay unsigned.
          if (u <= static_cast<uint64_t>(INT64_MAX))
            value = static_cast<int64_t>(u);
          else
            value = u;
          break;
        }
        // Widening keeps the float's exact value, so 0.1 from a FLOAT column becomes about
        // 0.10000000149.
        case SlotKind::Float: value = static_cast<double>(slot.single); break;
        case SlotKind::Double: value = slot.real; break;
        case SlotKind::Time: value = fromMysqlTime(slot.time); break;
        default: {
          if (slot.length > slot.text.size()) {  // longer than the room it had: fetch it whole
            // For a text of 1000 bytes the fetch fills the 256 of the slot but reports a length of
            // 1000; a second read from offset 0 gets all of it.
            std::string whole(slot.length, '\0');
            MYSQL_BIND again{};
            again.buffer_type = MYSQL_TYPE_STRING;
            again.buffer = whole.data();
            again.buffer_length = whole.size();
            mysql_stmt_fetch_column(s, &again, i, 0);
            value = std::move(whole);
          } else {
            // Copied, not moved, as the buffer stays bound for the next row. The length matters
            // because bytes of an earlier, longer value may follow.
            value = std::string(slot.text.data(), slot.length);
          }
        }
      }
    }
    // The same row object is filled again for the next row, so a sink must copy what it keeps.
    outcome = sink.row(row);
  }
  // Drained even when the sink stopped early. A server error found here is returned in place of
  // the sink's own.
  if (auto drained = drainStatement(c, s); !drained) return drained;
  return outcome;
}

// Uses the text protocol in a single round trip: values come as text, and only dates are parsed.
std::expected<void, Error> plainRows(Connection& c, std::string_view sql, RowSink& sink) {
  MYSQL* handle = c.handle.get();
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return std::unexpected(connectionError(c));
  std::expected<void, Error> outcome;
  {
    // The inner block frees this result before the drain, which cannot move on while a streamed
    // result is open.
    Result streamed(mysql_use_result(handle));
    if (!streamed) {
      if (mysql_field_count(handle) != 0) return std::unexpected(connectionError(c));
      // The sink hears of the columns even when there are none, as in the prepared path.
      sink.columns({});
    } else {
      const unsigned count = mysql_num_fields(streamed.get());
      MYSQL_FIELD* fields = mysql_fetch_fields(streamed.get());
      sink.columns(describe(fields, count));
      Row row(count);
      while (MYSQL_ROW values = mysql_fetch_row(streamed.get())) {
        // After the sink stopped, the loop goes on fetching only to empty the result.
        if (!outcome) continue;
        // The lengths belong to the current row only, and are needed because a value may contain
        // zero bytes.
        unsigned long* lengths = mysql_fetch_lengths(streamed.get());
        for (unsigned i = 0; i < count; ++i) {
          // A null pointer is SQL NULL; an empty string has a pointer and length 0.
          if (!values[i])
            row[i] = std::monostate{};
          else if (isTemporal(fields[i].type))
            row[i] = parseDateTime(values[i], lengths[i]);
          else
            row[i] = std::string(values[i], lengths[i]);
        }
        outcome = sink.row(row);
      }
      // A fetch returns null both at the end and on a failure, so without this check a lost
      // connection would look like a shorter result.
      if (mysql_errno(handle) != 0) return std::unexpected(connectionError(c));
    }
  }
  if (auto drained = drainConnection(c); !drained) return drained;
  return outcome;
}

// Keeps every row: the result set as a value.
class Collect : public RowSink {
 public:
  // Only a reference is kept, so the result set must outlive the collector.
  explicit Collect(ResultSet& out) : out_(out) {}
  void columns(const std::vector<Column>& columns) override { out_.columns = columns; }
  std::expected<void, Error> row(const Row& values) override {
    out_.rows.push_back(values);
    return {};
  }

 private:
  ResultSet& out_;
};

}  // namespace

// May be switched while other threads run statements.
void setStatementLog(bool on) { statementLog.store(on); }

// Compares ASCII ranges directly, so the locale has no say. "field_2" passes; an empty text, "2nd"
// and "a-b" do not.
bool isPlainIdentifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Does not double backticks inside the name, so the text must have passed isPlainIdentifier first.
std::string quoteIdentifier(std::string_view plainIdentifier) { return "`" + std::string(plainIdentifier) + "`"; }

std::expected<void, Error> runQuery(Connection& connection, std::string_view sql, std::span<const Value> params,
                                    Delivery delivery, RowSink& sink, Repeated repeated) {
  logStatement(sql, params);
  // Typed delivery needs the prepared path even without parameters, because the plain one returns
  // numbers as text. On the plain path `repeated` has no effect.
  if (delivery != Delivery::Typed && params.empty()) return plainRows(connection, sql, sink);
  return preparedRows(connection, sql, params, sink, repeated, delivery == Delivery::AllText);
}

std::expected<ResultSet, Error> runQuery(Connection& connection, std::string_view sql, std::span<const Value> params,
                                         Delivery delivery, Repeated repeated) {
  ResultSet result;
  Collect collect(result);
  // On failure the rows gathered so far are dropped and only the error is returned.
  if (auto done = runQuery(connection, sql, params, delivery, collect, repeated); !done) {
    return std::unexpected(done.error());
  }
  return result;
}

std::expected<ExecResult, Error> runExec(Connection& connection, std::string_view sql, std::span<const Value> params,
                                         Repeated repeated) {
  logStatement(sql, params);
  // Without parameters there is nothing to bind, so the text is sent directly and `repeated` is
  // not looked at.
  if (params.empty()) {
    MYSQL* handle = connection.handle.get();
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return std::unexpected(connectionError(connection));
    Result discard(mysql_store_result(handle));  // a statement that returned rows anyway
    if (!discard && mysql_field_count(handle) != 0) return std::unexpected(connectionError(connection));
    // Both numbers are read before the drain, because each further result overwrites them on the
    // connection.
    const ExecResult done{mysql_affected_rows(handle), mysql_insert_id(handle)};
    discard.reset();
    if (auto drained = drainConnection(connection); !drained) return std::unexpected(drained.error());
    return done;
  }
  ParamSlots slots(params);
  Stmt own;  // a statement run once is closed on the way out
  auto ran = runStatement(connection, sql, params, slots, repeated, own);
  if (!ran) return std::unexpected(ran.error());
  MYSQL_STMT* stmt = *ran;
  const ExecResult done{mysql_stmt_affected_rows(stmt), mysql_stmt_insert_id(stmt)};
  // Rows that came back anyway are read to the end here, so the drain can free them and move on.
  if (mysql_stmt_field_count(stmt) > 0 && mysql_stmt_store_result(stmt) != 0) {
    return std::unexpected(statementError(connection, stmt));
  }
  if (auto drained = drainStatement(connection, stmt); !drained) return std::unexpected(drained.error());
  return done;
}

// For commands without parameters or a useful result, such as COMMIT or SET; only success or
// failure is reported.
std::expected<void, Error> runCommand(Connection& connection, std::string_view sql) {
  logStatement(sql, {});
  if (mysql_real_query(connection.handle.get(), sql.data(), sql.size()) != 0) {
    return std::unexpected(connectionError(connection));
  }
  { Result discard(mysql_use_result(connection.handle.get())); }
  return drainConnection(connection);
}

}  // namespace db
