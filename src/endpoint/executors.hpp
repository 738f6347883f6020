#pragma once
// The executors: one statement with its parameter values, its rows turned
// into one of the fixed result shapes clients rely on. The plain ones run on
// a connection of their own (`own`, a session that holds no transaction:
// typed delivery, each statement committed on its own); those ending in T
// inside the caller's transaction.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "shapes/rows.hpp"

namespace endpoint {

using Params = std::vector<db::Value>;
using JsonResult = std::expected<nlohmann::json, db::Error>;

// Page object {"list", "total", "code", "message", "pageSize"[, "pages", "pageNum"]};
// `offset` is a page index counted from 0, `count` the page size (0: all rows).
JsonResult QueryByMap(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count, const Params& params);
JsonResult QueryByMapT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                       db::Session& session);

// Column-lists object {"lists": {label: [values]}, ...}; a count of 0 means 1000.
JsonResult QueryByList(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count,
                       const Params& params);
JsonResult QueryByListT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                        db::Session& session);

// Row-arrays object {"list": [[values]], "columnsname": [labels], ...}; a count of 0 means 1000.
JsonResult QueryByListList(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t count,
                           const Params& params);
JsonResult QueryByListListT(const std::string& sqlstr, int64_t offset, int64_t count, const Params& params,
                            db::Session& session);

// One of the three paged shapes in the session, written as JSON text onto
// `out` while the rows stream in: the same bytes as the value's dump.
std::expected<void, db::Error> writeShapeT(shapes::ListShape shape, const std::string& sqlstr, int64_t offset,
                                           int64_t count, const Params& params, db::Session& session, std::string& out);

// Typed row list: every column present, NULL as null; `offset` is a row offset
// here. More than `maxRows` rows fail the call. Runs in the session without a
// transaction of its own, so a walk of many statements keeps one connection.
JsonResult QueryByMapMenu(db::Session& session, const std::string& sqlstr, int64_t offset, int64_t count,
                          const Params& params, int64_t maxRows = INT64_MAX);

// The rows as an XLSX workbook (the file's bytes).
std::expected<std::string, db::Error> QueryByXlsx(db::Session& own, const std::string& sqlstr, const Params& params);

// {"result", "LastInsertId", "RowsAffected"}
JsonResult ExecQuery(db::Session& own, const std::string& sqlstr, const Params& params);
// {"LastInsertId": text, "LastInsertIdStr": number, "RowsAffected", "result"}
JsonResult ExecQueryT(const std::string& sqlstr, const Params& params, db::Session& session);

// The row offset of a page index and size: offset × count, clamped at the
// largest offset instead of overflowing; a non-positive index passes as it is.
int64_t rowOffsetOf(int64_t offset, int64_t count);

}  // namespace endpoint
