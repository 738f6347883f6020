#pragma once
// The executors: one statement with its parameter values, its rows turned
// into one of the fixed result shapes clients rely on.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/session.hpp"

namespace db {

using Params = std::vector<Value>;

// Page object {"list", "total", "code", "message", "pageSize"[, "pages", "pageNum"]};
// `offset` is a page index counted from 0, `count` the page size (0: all rows).
std::expected<nlohmann::json, Error> QueryByMap(const std::string& sqlstr, int64_t offset, int64_t count,
                                                const Params& params);
std::expected<nlohmann::json, Error> QueryByMapT(const std::string& sqlstr, int64_t offset, int64_t count,
                                                 const Params& params, Session& session);

// Column-lists object {"lists": {label: [values]}, ...}; a count of 0 means 1000.
std::expected<nlohmann::json, Error> QueryByList(const std::string& sqlstr, int64_t offset, int64_t count,
                                                 const Params& params);
std::expected<nlohmann::json, Error> QueryByListT(const std::string& sqlstr, int64_t offset, int64_t count,
                                                  const Params& params, Session& session);

// Row-arrays object {"list": [[values]], "columnsname": [labels], ...}; a count of 0 means 1000.
std::expected<nlohmann::json, Error> QueryByListList(const std::string& sqlstr, int64_t offset, int64_t count,
                                                     const Params& params);
std::expected<nlohmann::json, Error> QueryByListListT(const std::string& sqlstr, int64_t offset, int64_t count,
                                                      const Params& params, Session& session);

// Typed row list: every column present, NULL as null; `offset` is a row offset here.
std::expected<nlohmann::json, Error> QueryByMapMenu(const std::string& sqlstr, int64_t offset, int64_t count,
                                                    const Params& params);

// The rows as an XLSX workbook (the file's bytes).
std::expected<std::string, Error> QueryByXlsx(const std::string& sqlstr, const Params& params);

// {"result", "LastInsertId", "RowsAffected"}
std::expected<nlohmann::json, Error> ExecQuery(const std::string& sqlstr, const Params& params);
// {"LastInsertId": text, "LastInsertIdStr": number, "RowsAffected", "result"}
std::expected<nlohmann::json, Error> ExecQueryT(const std::string& sqlstr, const Params& params, Session& session);

// Rounds half away from zero to `precision` decimals.
double toFixed(double num, int precision);

// A column value after the typed conversion: a bool may appear besides the database's kinds.
using TypedValue = std::variant<std::monostate, int64_t, uint64_t, double, std::string, DateTime, bool>;

// A value that arrived as text, converted by its column's database type name;
// other values pass unchanged.
TypedValue getValue(const Value& value, const std::string& typeName);
nlohmann::json typedJson(const TypedValue& value);
// The plain text form of a typed value as a workbook cell shows it (NULL: empty).
std::string cellText(const TypedValue& value);

// Pure shapes over a result set (exposed for tests).
nlohmann::json rowObject(const ResultSet& rs, const Row& row);
nlohmann::json typedRowObject(const ResultSet& rs, const Row& row);
std::string workbook(const ResultSet& rs);

}  // namespace db
