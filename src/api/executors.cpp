/*
 * Runs SQL texts and shapes their results as page objects, lists, menu rows, workbooks or write
 * results. The paged readers share one path: the text is checked, the total is counted where the
 * page size calls for it, then the limited statement runs and its rows are shaped. A Runner hides
 * which session and which delivery is used, so pageObject and listObject serve both the variants
 * on an own session and those in the caller's. Errors come back as values throughout.
 */
#include "api/executors.hpp"

#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>

#include "db/catalogue.hpp"
#include "db/statement.hpp"
#include "shapes/values.hpp"

namespace api {
namespace {

using db::Error;
using db::ResultSet;
using db::Row;

// Where a statement runs: on a connection of its own, or in the caller's session.
using Runner = std::function<std::expected<void, Error>(std::string_view, std::span<const db::Value>, db::RowSink&)>;

// The returned function refers to the session, which must outlive it; the same holds for
// onSession.
Runner onOwnSession(db::Session& session) {
  // Typed always: the statement is prepared even without parameters.
  return [&session](std::string_view sql, std::span<const db::Value> p, db::RowSink& sink) {
    return session.query(sql, p, db::Delivery::Typed, sink);
  };
}

Runner onSession(db::Session& session) {
  // Typed with parameters, text without: a plain query when nothing is bound.
  return [&session](std::string_view sql, std::span<const db::Value> p, db::RowSink& sink) {
    return session.query(sql, p, db::Delivery::Text, sink);
  };
}

// Gathers the whole result in memory by way of a sink that copies columns and rows. If the run
// fails, rows received so far are dropped and only the error is returned.
std::expected<ResultSet, Error> collect(const Runner& run, std::string_view sql, const Params& params) {
  ResultSet rs;
  struct Keep : db::RowSink {
    ResultSet& rs;
    explicit Keep(ResultSet& rs) : rs(rs) {}
    void columns(const std::vector<db::Column>& c) override { rs.columns = c; }
    std::expected<void, Error> row(const Row& r) override {
      rs.rows.push_back(r);
      return {};
    }
  } keep(rs);
  if (auto done = run(sql, params, keep); !done) return std::unexpected(done.error());
  return rs;
}

std::expected<void, Error> checked(const std::string& sql) {
  // Error number 0 marks a refusal made here and not by the database.
  if (auto ok = db::sqlCheckParam(sql); !ok) return std::unexpected(Error{0, ok.error()});
  return {};
}

// Text delivery brings the count as digits, typed delivery as an integer; "42" and 42 both give
// 42. NULL, other types and text without leading digits give 0.
int64_t integerOf(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t n = 0;
    std::from_chars(s->data(), s->data() + s->size(), n);
    return n;
  }
  return 0;
}

std::expected<int64_t, Error> countRows(const Runner& run, const std::string& sql, const Params& params) {
  // The statement stands once inside the derived table, so the same parameters fit. MariaDB
  // demands an alias for a derived table, hence the "a".
  auto rs = collect(run, "SELECT COUNT(*) as count FROM (" + sql + ") a", params);
  if (!rs) return std::unexpected(rs.error());
  if (rs->rows.empty() || rs->rows[0].empty()) return 0;
  return integerOf(rs->rows[0][0]);
}

struct Page {
  int64_t rowOffset = 0;
  std::string statement;
};

// LIMIT/OFFSET from a page index and a page size (count > 0).
Page limited(const std::string& sql, int64_t offset, int64_t count) {
  Page p;
  p.rowOffset = rowOffsetOf(offset, count);
  p.statement = sql + " LIMIT " + std::to_string(count);
  // The first page needs no OFFSET, and a negative offset, which rowOffsetOf passes through, is
  // left out as well. Page 2 of size 20 gives LIMIT 20 OFFSET 40.
  if (p.rowOffset > 0) p.statement += " OFFSET " + std::to_string(p.rowOffset);
  return p;
}

// The count query runs for page sizes above 1 (the total is then the count).
std::expected<int64_t, Error> totalFor(const Runner& run, const std::string& sql, int64_t count,
                                       const Params& params) {
  // For these sizes the total is reported as 0 without asking the database.
  if (count <= 1) return 0;
  auto counted = countRows(run, sql, params);
  if (!counted) std::printf("s1 %s\n", counted.error().message.c_str());
  return counted;
}

Json pageObject(const Runner& run, const std::string& sql, int64_t offset, int64_t count, const Params& params) {
  if (auto ok = checked(sql); !ok) return std::unexpected(ok.error());
  auto total = totalFor(run, sql, count, params);
  if (!total) return std::unexpected(total.error());
  // With a page size of 0 the statement runs without a limit, and the given offset is reported as
  // it came.
  Page p{offset, sql};
  if (count != 0) p = limited(sql, offset, count);
  auto rs = collect(run, p.statement, params);
  if (!rs) return std::unexpected(rs.error());

  return shapes::pageObject(*rs, {*total, p.rowOffset, count});
}

Json listObject(const Runner& run, const std::string& sql, int64_t offset, int64_t count, const Params& params,
                shapes::ListShape shape) {
  if (auto ok = checked(sql); !ok) return std::unexpected(ok.error());
  // Set before the total is taken, since totalFor would skip the count for 0. It also scales the
  // offset: page index 2 then starts at row 2000.
  if (count == 0) count = 1000;
  auto total = totalFor(run, sql, count, params);
  if (!total) return std::unexpected(total.error());
  const Page p = limited(sql, offset, count);
  auto rs = collect(run, p.statement, params);
  if (!rs) return std::unexpected(rs.error());

  return shapes::listObject(*rs, shape, {*total, p.rowOffset, count});
}

// Plain (text) delivery without parameters, typed with them.
std::expected<ResultSet, Error> typedOrText(db::Session& own, const std::string& sql, const Params& params) {
  return own.query(sql, params, db::Delivery::Text);
}

}  // namespace

int64_t rowOffsetOf(int64_t offset, int64_t count) {
  // Nothing to multiply: without a page size, or at or below the first page, the offset is
  // returned as given.
  if (count <= 0 || offset <= 0) return offset;
  int64_t rows = 0;
  // A product too large for int64_t becomes the largest value, which asks for a page past the end
  // instead of wrapping to a negative offset.
  if (__builtin_mul_overflow(offset, count, &rows)) return std::numeric_limits<int64_t>::max();
  return rows;
}

// Uses typed delivery with or without parameters, whereas QueryByMapT asks for text delivery on
// the session it is handed. The list variants below are paired in the same way.
Json QueryByMap(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count, const Params& params) {
  return pageObject(onOwnSession(own), sqlstr, offset, count, params);
}

Json QueryByMapT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params, db::Session& session) {
  return pageObject(onSession(session), sqlstr, offset, count, params);
}

Json QueryByList(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count, const Params& params) {
  return listObject(onOwnSession(own), sqlstr, offset, count, params, shapes::ListShape::ColumnLists);
}

Json QueryByListT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                  db::Session& session) {
  return listObject(onSession(session), sqlstr, offset, count, params, shapes::ListShape::ColumnLists);
}

Json QueryByListList(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count, const Params& params) {
  return listObject(onOwnSession(own), sqlstr, offset, count, params, shapes::ListShape::RowArrays);
}

Json QueryByListListT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                      db::Session& session) {
  return listObject(onSession(session), sqlstr, offset, count, params, shapes::ListShape::RowArrays);
}

// Writes the shaped result straight into the output text row by row, without first collecting a
// ResultSet as listObject does.
std::expected<void, Error> writeShapeT(shapes::ListShape shape, const std::string& sqlstr, int64_t offset,
                                       int64_t count, const Params& params, db::Session& session, std::string& out) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  const Runner run = onSession(session);
  // A page object keeps 0 as "no limit", as in pageObject; the list shapes take 1000, as in
  // listObject.
  if (shape != shapes::ListShape::PageObject && count == 0) count = 1000;
  auto total = totalFor(run, sqlstr, count, params);
  if (!total) return std::unexpected(total.error());
  Page p{offset, sqlstr};
  if (count != 0) p = limited(sqlstr, offset, count);
  shapes::ShapeWriter writer(shape, out);
  if (auto done = run(p.statement, params, writer); !done) return std::unexpected(done.error());
  // Closes the output with the total and the page data, so it must come after the last row and is
  // skipped when the run fails.
  writer.finish(*total, p.rowOffset, count);
  return {};
}

Json QueryByMapMenu(db::Session& session, const std::string& sqlstr, int64_t offset, int64_t count,
                    const Params& params, int64_t maxRows) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  std::string statement = sqlstr;
  // The offset counts rows here, not pages: offset 5 and count 10 give "limit 5,10". A negative
  // offset starts at row 0.
  if (count > 0) statement += " limit " + std::to_string(std::max<int64_t>(offset, 0)) + "," + std::to_string(count);

  struct TypedRows : db::RowSink {
    nlohmann::json rows = nlohmann::json::array();
    std::vector<db::Column> names;
    int64_t left;
    explicit TypedRows(int64_t left) : left(left) {}
    void columns(const std::vector<db::Column>& c) override { names = c; }
    std::expected<void, Error> row(const Row& r) override {
      // With a maximum of 2 the third row is refused with an error, so the caller does not mistake
      // a cut list for a full one.
      if (left-- <= 0) return std::unexpected(Error{0, "too many rows"});
      nlohmann::json object = nlohmann::json::object();
      // Relies on columns() having been called before the first row. When two columns share a
      // name, the later one's value stays.
      for (size_t i = 0; i < r.size(); ++i) object[names[i].name] = shapes::typedJson(shapes::getValue(r[i], names[i].typeName));
      rows.push_back(std::move(object));
      return {};
    }
  } typed(maxRows);
  if (auto done = session.query(statement, params, db::Delivery::Text, typed); !done) return std::unexpected(done.error());
  return std::move(typed.rows);
}

std::expected<std::string, Error> QueryByXlsx(db::Session& own, const std::string& sqlstr, const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto rs = typedOrText(own, sqlstr, params);
  if (!rs) return std::unexpected(rs.error());
  std::string bytes = shapes::workbook(*rs);
  // An empty text is the sign that no workbook could be made; it is turned into an error so no
  // empty file is answered.
  if (bytes.empty()) return std::unexpected(Error{0, "cannot write the workbook"});
  return bytes;
}

Json ExecQuery(db::Session& own, const std::string& sqlstr, const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto r = own.exec(sqlstr, params);
  if (!r) return std::unexpected(r.error());
  return nlohmann::json{{"result", nlohmann::json::object()},
                        {"LastInsertId", r->lastInsertId},
                        {"RowsAffected", r->rowsAffected}};
}

Json ExecQueryT(const std::string& sqlstr, const Params& params, db::Session& session) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto r = session.exec(sqlstr, params);
  if (!r) {
    std::printf("exe %s\n", r.error().message.c_str());
    return std::unexpected(r.error());
  }
  // LastInsertId is text here and LastInsertIdStr the number, while ExecQuery gives LastInsertId
  // as a number and has no second member.
  return nlohmann::json{{"LastInsertId", std::to_string(r->lastInsertId)},
                        {"LastInsertIdStr", r->lastInsertId},
                        {"RowsAffected", r->rowsAffected},
                        {"result", nlohmann::json::object()}};
}

}  // namespace api
