/*
 * Answers the read endpoints that need more than one statement per request. The tree read runs one
 * statement again for the rows it returned, with the row's id bound, and nests the results under
 * "children"; a single TreeWalk carries the row budget and the query count through the recursion.
 * The page reads fetch a page first and then query per row, putting sub-lists or calendar cells
 * into the row itself. Statement texts come from the catalogue by the name in the request body,
 * apart from the two fixed calendar queries below.
 */
#include "api/trees.hpp"

#include <ctime>

#include "api/reads.hpp"
#include "core/context.hpp"
#include "db/catalogue.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/request.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

constexpr const char* plansSql = "SELECT * FROM seviceplan where eqId = ? and month=? ";
constexpr const char* entriesSql = "SELECT * FROM bigupkeep where seviceplanId = ?";

// State of one tree read, shared by reference through all levels of readLevel. The row budget and
// the query count belong to the whole tree, so a wide branch leaves less for its later siblings.
// The references must outlive the walk.
struct TreeWalk {
  db::Session& session;
  const std::string& sql;
  const std::string& params;
  const std::string& idname;
  // Written during the walk: before descending, a row's id replaces the parent's here, so after
  // the read it holds the last id bound, not the caller's input.
  nlohmann::json& thisParams;
  bool isList;
  int64_t maxRows;
  int64_t rowsLeft;
  int queries = 0;
};

// Reads one level, then calls itself for rows that may have children. A row ends up with the level
// below under "children", with null there when that read failed, or without the key when no query
// was tried.
std::expected<nlohmann::json, Failure> readLevel(TreeWalk& walk, int depth) {
  Params values;
  if (walk.isList) {
    for (const auto& v : walk.thisParams["params"]) values.push_back(toParam(v));
  } else {
    for (const std::string& name : parameterNames(walk.params)) {
      auto it = walk.thisParams.find(name);
      values.push_back(it == walk.thisParams.end() ? db::Value{} : toParam(*it));  // missing: NULL
    }
  }
  ++walk.queries;
  auto rows = QueryByMapMenu(walk.session, walk.sql, 0, 0, values, walk.rowsLeft);
  if (!rows) {
    // Having no budget left or getting this exact error text means the row limit was hit; both are
    // reported as Limit, which the levels above pass on instead of storing null.
    if (walk.rowsLeft <= 0 || rows.error().message == "too many rows") {
      return std::unexpected(Failure::limit("a tree read may hold at most " + std::to_string(walk.maxRows) + " rows"));
    }
    return std::unexpected(Failure::database(rows.error()));
  }
  // With maxRows 100 and a root level of 10 rows, 90 are left for all levels below together.
  walk.rowsLeft -= static_cast<int64_t>(rows->size());
  for (nlohmann::json& row : *rows) {
    if (auto has = row.find("haschildren"); has != row.end()) {
      // Leaves are spared a query; a value that is not a number counts as none.
      const bool children = has->is_number() ? has->get<double>() > 0 : false;
      if (!children) continue;
    }
    // The root is depth 0, so with maxTreeDepth 32 the deepest level read is depth 31: there 31 +
    // 1 >= 32 holds and its rows stay without "children".
    if (depth + 1 >= maxTreeDepth || walk.queries >= maxTreeQueries) continue;  // a cycle ends here
    if (auto id = row.find(walk.idname); id != row.end() && !id->is_null()) {
      if (walk.isList) {
        nlohmann::json& list = walk.thisParams["params"];
        // Only the last positional value is the parent id; the ones before it keep the request's
        // values on every level.
        if (!list.empty()) list.back() = *id;
      } else {
        // This reaches the statement only if idname is one of its parameter names, because the
        // next level binds by looking those names up here.
        walk.thisParams[walk.idname] = *id;
      }
    }
    auto children = readLevel(walk, depth + 1);
    // Running into the row limit fails the whole read; any other failure below costs this row its
    // children, and its siblings are still read.
    if (!children && children.error().kind == Failure::Kind::Limit) return std::unexpected(children.error());
    row["children"] = children ? std::move(*children) : nlohmann::json(nullptr);
  }
  return std::move(*rows);
}

// How a date-time reads as text in a per-row result.
using DateText = std::string (*)(const db::DateTime&);

// The calendar only needs a date column's day: year-month-day.
std::string dayText(const db::DateTime& t) {
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.year, t.month, t.day);
  return day;
}

// A value of a text query as text: NULL empty.
std::string valueText(const db::Value& v, DateText dateText) {
  return std::visit(
      [dateText](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // The branches must be constexpr: the lambda is instantiated for each alternative, and
        // std::to_string would not compile for text, dates or NULL.
        if constexpr (std::is_same_v<T, std::monostate>)
          return "";
        else if constexpr (std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, db::DateTime>)
          return dateText(x);
        else if constexpr (std::is_same_v<T, double>)
          return shapes::shortestText(x);
        else
          return std::to_string(x);
      },
      v);
}

// The rows of a statement run in the session, every value as text.
std::expected<std::vector<std::map<std::string, std::string>>, db::Error> textRows(db::Session& session,
                                                                                   const std::string& sql,
                                                                                   const Params& params,
                                                                                   DateText dateText) {
  auto rs = session.query(sql, params, db::Delivery::Text);
  if (!rs) return std::unexpected(rs.error());
  std::vector<std::map<std::string, std::string>> rows;
  for (const db::Row& row : rs->rows) {
    std::map<std::string, std::string> object;
    for (size_t i = 0; i < row.size(); ++i) object[rs->columns[i].name] = valueText(row[i], dateText);
    rows.push_back(std::move(object));
  }
  return rows;
}

// A column of a per-row result as the calendar reads it: as text, found
// however the farm's table spells its name.
std::string calendarText(const db::ResultSet& rs, std::size_t row, std::string_view label) {
  return valueText(shapes::valueIgnoringCase(rs, row, label), dayText);
}

std::string lowered(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// GetArrList and GetRJSBData differ only in the key of the page size.
Result pageWithSubLists(Request& r, const char* pageSizeKey) {
  const nlohmann::json& body = r.body;
  const std::string name = readText(body, "name");
  logging::Info("GetUpkeepPlan ", http::formatKeys(r.http.keys), name, readText(body, "month"));

  db::Session& session = r.session;
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDBT(name, session), name);
  if (!statement) return std::unexpected(statement.error());
  auto perRow = r.ctx.catalogue.GetSqlByNameDBT(readText(body, "name1"), session);
  if (!perRow) return std::unexpected(Failure::database(perRow.error()));

  auto page =
      getDataBySqlT(statement->sql, readInteger(body, "offset"), readInteger(body, pageSizeKey), readReturnType(body),
                    bindFromMap(r.ctx, statement->params, memberOrEmpty(body, "parammaps"), r.http), session);
  if (!page) return std::unexpected(Failure::database(page.error()));

  if (auto list = page->find("list"); list != page->end() && list->is_array()) {
    for (nlohmann::json& row : *list) {
      if (!row.is_object()) continue;
      Params values;
      for (const std::string& item : parameterNames(perRow->params)) {
        // Only the parameter's name is lowered, so it finds row keys in lower case: "EqId" is
        // looked up as "eqid". If there is no such key, NULL is bound.
        auto it = row.find(lowered(item));
        values.push_back(it == row.end() ? db::Value{} : toParam(*it));
      }
      auto rows = textRows(session, perRow->sql, values, shapes::rfc3339);
      // A failed sub-query shows as null in its own row and does not fail the page.
      row["arrList"] = rows ? nlohmann::json(*rows) : nlohmann::json(nullptr);
    }
  }
  return Envelope{200, http::e::SUCCESS, std::move(*page)};
}

}  // namespace

std::expected<nlohmann::json, Failure> GetRecuData_BySql(db::Session& session, const std::string& sql,
                                                         const std::string& params, const std::string& idname,
                                                         nlohmann::json& thisParams, bool isList, int64_t maxRows) {
  TreeWalk walk{session, sql, params, idname, thisParams, isList, maxRows, maxRows};
  return readLevel(walk, 0);
}

Result GetRecuDataByName(Request& r) {
  const nlohmann::json* body = &r.body;
  const std::string name = readText(*body, "name");
  const std::string idname = readText(*body, "idname");
  auto statement = r.ctx.catalogue.GetSqlByNameDB(name);
  if (!statement) return std::unexpected(Failure::database(statement.error()));

  nlohmann::json thisParams = nlohmann::json::object();
  const bool isList = body->is_object() && body->contains("params");
  if (isList) {
    // By position, but the caller is the server's to bind, as in every other read.
    nlohmann::json texts = nlohmann::json::array();
    // std::get throws if a bound value is not text, so this relies on bindPositional returning
    // strings.
    for (const db::Value& v : bindPositional(r.ctx, statement->params, (*body)["params"], r.http)) {
      texts.push_back(std::get<std::string>(v));
    }
    thisParams["params"] = std::move(texts);
  } else {
    const std::vector<std::string> names = parameterNames(statement->params);
    const Params values = bindFromMap(r.ctx, statement->params, memberOrEmpty(*body, "parammaps"), r.http);
    for (size_t i = 0; i < names.size(); ++i) thisParams[names[i]] = std::get<std::string>(values[i]);
  }

  // Every level on the request's connection, each statement committed on its own.
  const int64_t maxRows = r.ctx.settings.server.MaxTreeRows > 0 ? r.ctx.settings.server.MaxTreeRows : INT64_MAX;
  // A MaxTreeRows of zero or less became INT64_MAX above, which in effect lifts the row limit.
  auto rows = GetRecuData_BySql(r.session, statement->sql, statement->params, idname, thisParams, isList, maxRows);
  // textOf writes invalid UTF-8 with replacement characters instead of failing.
  logging::Info("sqlname parammaps", http::formatKeys(r.http.keys), r.http.request.remote_addr, name,
                textOf(thisParams));
  if (!rows) return std::unexpected(rows.error());
  return Envelope{200, http::e::SUCCESS, std::move(*rows)};
}

Result GetArrList(Request& r) { return pageWithSubLists(r, "pagecount"); }

Result GetRJSBData(Request& r) { return pageWithSubLists(r, "plancount"); }

// Expects plantime as year-month-day. With day 2024-05-10 and flowCompeleted "0", an entry planned
// for 2024-05-07 gets the key "m7" and status 2, one planned for 2024-05-17 gets "m17" and status
// 0.
std::optional<std::pair<std::string, std::string>> upkeepCell(const std::string& upkeepName, const std::string& planId,
                                                              const std::string& flowCompeleted,
                                                              const std::string& plantime, const std::string& entryId,
                                                              const std::string& pushbackId, const std::string& day) {
  if (plantime.size() < 9) return std::nullopt;
  const std::string key = "m" + plantime.substr(plantime[8] == '0' ? 9 : 8);
  // Status 1 is decided before the date is looked at. The dates compare correctly as text because
  // both are zero-padded year-month-day; an entry planned for today is not yet late and gets 0.
  const std::string status = flowCompeleted >= "2" ? "1" : plantime < day ? "2" : "0";
  return std::make_pair(key, upkeepName + "#" + planId + "#" + status + "#" + entryId + "#" + pushbackId);
}

Result GetUpkeepPlan(Request& r) {
  const nlohmann::json& body = r.body;
  const std::string name = readText(body, "name");
  const std::string month = readText(body, "month");
  logging::Info("GetUpkeepPlan ", http::formatKeys(r.http.keys), name, month);

  db::Session& session = r.session;
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDBT(name, session), name);
  if (!statement) return std::unexpected(statement.error());
  const Params params = bindParams(r.ctx, statement->params, body, r.http);
  const std::string returntype = readReturnType(body);
  // A workbook request leaves here, so the calendar keys are not part of that answer.
  if (returntype == "xlsx") return workbook(r.ctx, *statement, params);

  auto page = getDataBySqlT(statement->sql, readInteger(body, "offset"), readInteger(body, "pagecount"), returntype,
                            params, session);
  if (!page) return std::unexpected(Failure::database(page.error()));

  // Taken once, so that all cells of the answer are judged against the same date even if midnight
  // passes meanwhile.
  const std::string day = host::localTimeText("%Y-%m-%d", r.ctx.clock());
  if (auto list = page->find("list"); list != page->end() && list->is_array()) {
    for (nlohmann::json& row : *list) {
      const nlohmann::json* id = shapes::memberIgnoringCase(row, "id");
      if (!id) continue;
      const Params byEquipment{toParam(*id), month};
      auto plans = session.query(plansSql, byEquipment, db::Delivery::Text);
      if (!plans) continue;
      for (std::size_t p = 0; p < plans->rows.size(); ++p) {
        const std::string planId = calendarText(*plans, p, "id");
        const Params byPlan{planId};
        auto entries = session.query(entriesSql, byPlan, db::Delivery::Text);
        if (!entries) continue;
        for (std::size_t e = 0; e < entries->rows.size(); ++e) {
          auto cell = upkeepCell(calendarText(*plans, p, "upkeepName"), planId,
                                 calendarText(*entries, e, "flowCompeleted"), calendarText(*entries, e, "plantime"),
                                 calendarText(*entries, e, "id"), calendarText(*entries, e, "pushbackId"), day);
          // The key holds only the day, so two entries of one row on the same day share a cell,
          // and the later one read replaces the earlier.
          if (cell) row[cell->first] = cell->second;
        }
      }
    }
  }
  return Envelope{200, http::e::SUCCESS, std::move(*page)};
}

}  // namespace api
