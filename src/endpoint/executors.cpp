/*
 * Runs SQL statements through a session and turns their results into JSON shapes, a workbook or
 * insert and update counts. The public paged functions choose a session and delivery, then share
 * pageObject or listObject, which settle the paging values, let page count the rows and add the
 * limit, and run the resulting statement. Every statement passes the parameter check before it
 * reaches the database. Failures travel back as Error values, and the first one ends the call.
 */
#include "endpoint/executors.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "db/catalogue.hpp"
#include "db/statement.hpp"
#include "host/console.hpp"
#include "shapes/values.hpp"

namespace endpoint {
namespace {

using db::Error;
using db::ResultSet;
using db::Row;

// Where a statement runs and how its values arrive: on a connection of its
// own typed always (the statement is prepared even without parameters), or in
// the caller's transaction typed with parameters and as text without.
struct Where {
  // Borrowed, not owned: the session must outlive the call.
  db::Session& session;
  db::Delivery delivery;
};
Where ownConnection(db::Session& session) { return {session, db::Delivery::Typed}; }
Where callersTransaction(db::Session& session) { return {session, db::Delivery::Text}; }

// A refusal by the check gets code 0, which marks it as our own error rather than one from the
// server or client.
std::expected<void, Error> checked(const std::string& sql) {
  if (auto ok = db::sqlCheckParam(sql); !ok) return std::unexpected(Error{0, ok.error()});
  return {};
}

// One page of a statement: its text with LIMIT/OFFSET (without them for a
// page size of 0), the row offset and the counted total (0 when not counted).
struct Page {
  std::string statement;
  int64_t rowOffset = 0;
  int64_t total = 0;
};

// Paging values arrive from clients as any integers. A page index below 0 is
// the first page and a negative page size means no paging, as 0 does, so no
// statement text is ever made from a negative number.
int64_t settled(int64_t paging) { return std::max<int64_t>(paging, 0); }

// The count query runs for page sizes above 1 (the total is then the count).
// `offset` and `count` are settled.
std::expected<Page, Error> page(const Where& where, const std::string& sql, int64_t offset, int64_t count,
                                const Params& params) {
  // Checked before the text is embedded in the count query, so a refused statement never runs in
  // either form.
  if (auto ok = checked(sql); !ok) return std::unexpected(ok.error());
  Page p{sql, offset};
  if (count > 1) {
    // Wrapping the statement as a subquery counts its rows before any paging is added, and the
    // same parameters fit both queries. With a count of 0 or 1 this is skipped and the total stays
    // 0.
    auto rs = where.session.query("SELECT COUNT(*) as count FROM (" + sql + ") a", params, where.delivery);
    if (!rs) {
      std::printf("s1 %s\n", host::printable(rs.error().message).c_str());
      return std::unexpected(rs.error());
    }
    // The count arrives as a number or as text, depending on the delivery, so it is converted
    // rather than read as an integer directly.
    if (!rs->rows.empty() && !rs->rows[0].empty()) p.total = shapes::integerOf(rs->rows[0][0]);
  }
  if (count != 0) {
    // The page index becomes a row offset: index 2 with size 20 gives " LIMIT 20 OFFSET 40". Index
    // 0 gets no OFFSET.
    p.rowOffset = rowOffsetOf(offset, count);
    p.statement += " LIMIT " + std::to_string(count);
    if (p.rowOffset > 0) p.statement += " OFFSET " + std::to_string(p.rowOffset);
  }
  return p;
}

JsonResult pageObject(const Where& where, const std::string& sql, int64_t offset, int64_t count, const Params& params) {
  // Settling must come before page, which tests only for a non-zero count: a size of -5 would
  // otherwise end up in the LIMIT.
  offset = settled(offset);
  count = settled(count);
  auto p = page(where, sql, offset, count, params);
  if (!p) return std::unexpected(p.error());
  auto rs = where.session.query(p->statement, params, where.delivery);
  if (!rs) return std::unexpected(rs.error());
  return shapes::pageObject(*rs, {p->total, p->rowOffset, count});
}

// The list shapes read at most 1000 rows when no page size is given.
JsonResult listObject(const Where& where, const std::string& sql, int64_t offset, int64_t count, const Params& params,
                      shapes::ListShape shape) {
  offset = settled(offset);
  count = settled(count);
  // Set before page is called, so the default also triggers the count query and scales the offset:
  // index 1 without a size starts at row 1000.
  if (count == 0) count = 1000;
  auto p = page(where, sql, offset, count, params);
  if (!p) return std::unexpected(p.error());
  auto rs = where.session.query(p->statement, params, where.delivery);
  if (!rs) return std::unexpected(rs.error());
  return shapes::listObject(*rs, shape, {p->total, p->rowOffset, count});
}

}  // namespace

int64_t rowOffsetOf(int64_t offset, int64_t count) {
  if (count <= 0 || offset <= 0) return offset;
  int64_t rows = 0;
  // The builtin returns true on overflow. Clamping keeps the offset positive; a product wrapped
  // below zero would make page leave out OFFSET and return the first rows again.
  if (__builtin_mul_overflow(offset, count, &rows)) return std::numeric_limits<int64_t>::max();
  return rows;
}

JsonResult QueryByMap(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count,
                      const Params& params) {
  return pageObject(ownConnection(own), sqlstr, offset, count, params);
}

JsonResult QueryByMapT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                       db::Session& session) {
  return pageObject(callersTransaction(session), sqlstr, offset, count, params);
}

JsonResult QueryByList(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count,
                       const Params& params) {
  return listObject(ownConnection(own), sqlstr, offset, count, params, shapes::ListShape::ColumnLists);
}

JsonResult QueryByListT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                        db::Session& session) {
  return listObject(callersTransaction(session), sqlstr, offset, count, params, shapes::ListShape::ColumnLists);
}

JsonResult QueryByListList(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count,
                           const Params& params) {
  return listObject(ownConnection(own), sqlstr, offset, count, params, shapes::ListShape::RowArrays);
}

JsonResult QueryByListListT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                            db::Session& session) {
  return listObject(callersTransaction(session), sqlstr, offset, count, params, shapes::ListShape::RowArrays);
}

// The count query finishes before the rows start streaming, so the session runs one statement at a
// time and the total is ready for finish. If the streaming query fails, finish is not called, and
// the caller must not use what `out` has gained.
std::expected<void, Error> writeShapeT(shapes::ListShape shape, const std::string& sqlstr, int64_t offset,
                                       int64_t count, const Params& params, db::Session& session, std::string& out) {
  offset = settled(offset);
  count = settled(count);
  // PageObject keeps 0 as "all rows"; the two list shapes take the same default of 1000 as
  // listObject.
  if (shape != shapes::ListShape::PageObject && count == 0) count = 1000;
  auto p = page(callersTransaction(session), sqlstr, offset, count, params);
  if (!p) return std::unexpected(p.error());
  shapes::ShapeWriter writer(shape, out);
  if (auto done = session.query(p->statement, params, db::Delivery::Text, writer); !done) {
    return std::unexpected(done.error());
  }
  writer.finish(p->total, p->rowOffset, count);
  return {};
}

// Does its own paging instead of calling page: the offset is used as a row number, not multiplied,
// and no total is counted. Offset 5 with count 10 gives " limit 5,10", where page would skip 50
// rows. A count of 0 or less reads everything, up to maxRows.
JsonResult QueryByMapMenu(db::Session& session, const std::string& sqlstr, int64_t offset, int64_t count,
                          const Params& params, int64_t maxRows) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  std::string statement = sqlstr;
  if (count > 0) statement += " limit " + std::to_string(std::max<int64_t>(offset, 0)) + "," + std::to_string(count);

  struct TypedRows : db::RowSink {
    nlohmann::json rows = nlohmann::json::array();
    std::vector<db::Column> names;
    int64_t left;
    explicit TypedRows(int64_t maxRows) : left(maxRows) {}
    // Copied, because the columns passed in are valid only during this call while row needs the
    // names later.
    void columns(const std::vector<db::Column>& c) override { names = c; }
    std::expected<void, Error> row(const Row& r) override {
      // With maxRows 2, the first two rows see 2 and 1 and pass; the third sees 0 and fails the
      // whole call, so a result cut short is never returned as complete.
      if (left-- <= 0) return std::unexpected(Error{0, "too many rows"});
      nlohmann::json object = nlohmann::json::object();
      // Values are stored under their column label, so when two columns share a label the later
      // one wins. A statement that joins tables needs distinct aliases.
      for (size_t i = 0; i < r.size(); ++i)
        object[names[i].name] = shapes::typedJson(shapes::getValue(r[i], names[i].typeName));
      rows.push_back(std::move(object));
      return {};
    }
  } typed(maxRows);
  if (auto done = session.query(statement, params, db::Delivery::Text, typed); !done)
    return std::unexpected(done.error());
  // The move is explicit because a member of a local object is not moved automatically on return;
  // without it the whole array would be copied.
  return std::move(typed.rows);
}

std::expected<std::string, Error> QueryByXlsx(db::Session& own, const std::string& sqlstr, const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto rs = own.query(sqlstr, params, db::Delivery::Text);  // typed with parameters, text without
  if (!rs) return std::unexpected(rs.error());
  std::string bytes = shapes::workbook(*rs);
  // An empty string is taken as failure to build the workbook. A result without rows is not
  // treated as an error here.
  if (bytes.empty()) return std::unexpected(Error{0, "cannot write the workbook"});
  return bytes;
}

JsonResult ExecQuery(db::Session& own, const std::string& sqlstr, const Params& params) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto r = own.exec(sqlstr, params);
  if (!r) return std::unexpected(r.error());
  // A list of key and value pairs becomes a JSON object. LastInsertId is a number here, while
  // ExecQueryT sends it as text under the same key.
  return nlohmann::json{
      {"result", nlohmann::json::object()}, {"LastInsertId", r->lastInsertId}, {"RowsAffected", r->rowsAffected}};
}

JsonResult ExecQueryT(const std::string& sqlstr, const Params& params, db::Session& session) {
  if (auto ok = checked(sqlstr); !ok) return std::unexpected(ok.error());
  auto r = session.exec(sqlstr, params);
  if (!r) {
    std::printf("exe %s\n", host::printable(r.error().message).c_str());
    return std::unexpected(r.error());
  }
  // An insert id of 7 gives "7" under LastInsertId and 7 under LastInsertIdStr. Clients rely on
  // these shapes, so the types must stay as they are.
  return nlohmann::json{{"LastInsertId", std::to_string(r->lastInsertId)},
                        {"LastInsertIdStr", r->lastInsertId},
                        {"RowsAffected", r->rowsAffected},
                        {"result", nlohmann::json::object()}};
}

}  // namespace endpoint
