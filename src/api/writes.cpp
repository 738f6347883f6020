/*
 * Answers the write endpoints. Most requests name statements from the catalogue; values from the
 * body or form are bound to their parameters and the statement is run. How a failure is returned
 * matters: an error Envelope is an ordinary answer, after which work already done in the
 * transaction stays, while a Failure is handed to the caller to deal with. UpdateDataRelation is
 * the exception that builds its SQL itself, so it checks the table and column names first.
 */
#include "api/writes.hpp"

#include <strings.h>

#include <algorithm>

#include "api/reads.hpp"
#include "core/context.hpp"
#include "db/statement.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

// How a failed statement of PostDataByName is worded: database texts through err_msg.
constexpr Wording statementWording{.translate = true};

// The server's own tables: statements, logins, rights, error texts, provisioning scripts.
constexpr const char* ownTables[] = {"apisql", "user", "role", "err_msg", "sql_new"};

// The names are in running order; runSteps relies on it, and stepTags is indexed by the same
// position.
struct PlanUpdateSteps {
  const char* names[4];
};
constexpr PlanUpdateSteps singleSet{{"updatedownloadedplanYJ", "updated1YJ", "updated1execYJ", "updated2YJ"}};
constexpr PlanUpdateSteps severalSets{{"updatedownloadedplanYJ", "updated1YJV2", "updated1execYJV2", "updated2YJV2"}};
constexpr const char* stepTags[4] = {
    "PostRJSBData  err: ", "PostRJSBData1  err: ", "PostRJSBData2  err: ", "PostRJSBData3  err: "};

// Looks up the four statements in the transaction; a name the catalogue
// lacks runs as an empty statement and fails there.
std::expected<std::vector<db::Statement>, Failure> lookUpSteps(core::AppContext& ctx, const PlanUpdateSteps& steps,
                                                               db::Session& session) {
  std::vector<db::Statement> statements;
  for (const char* name : steps.names) {
    auto found = ctx.catalogue.GetSqlByNameDBT(name, session);
    if (!found) return std::unexpected(Failure::database(found.error()));
    statements.push_back(std::move(*found));
  }
  return statements;
}

// Runs the four steps with one parameter set.
std::expected<void, Failure> runSteps(core::AppContext& ctx, http::Context& c, const std::vector<db::Statement>& steps,
                                      const nlohmann::json& parammaps, db::Session& session) {
  // Stops at the first failing step, so later steps do not run. stepTags has four entries, so
  // steps must not hold more than that; lookUpSteps returns one per name.
  for (size_t i = 0; i < steps.size(); ++i) {
    const Params values = bindFromMap(ctx, steps[i].params, parammaps, c, Binding::Plain);
    auto done = session.exec(steps[i].sql, values);
    if (!done) {
      logging::Error(stepTags[i], done.error().message);
      return std::unexpected(Failure::database(done.error()));
    }
  }
  return {};
}

// Shared by the endpoints with and without a token. Without one, refusedWithoutToken decides on
// the name before the catalogue is asked, so a refused name causes no statement lookup here.
Result postByName(Request& r, bool withoutToken) {
  const std::string name = readText(r.body, "name");
  if (auto refused = withoutToken ? refusedWithoutToken(r.ctx, name, r.http) : std::nullopt) {
    return std::unexpected(*refused);
  }
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDBT(name, r.session), name);
  if (!statement) return std::unexpected(statement.error());

  const Params values = bindParams(r.ctx, statement->params, r.body, r.http, Binding::Write);
  if (r.body.contains("parammaps") || r.body.contains("params")) {
    logging::Info("PostDataByName ", http::formatKeys(r.http.keys), r.http.request.remote_addr, name,
                  textOf(r.body.contains("parammaps") ? r.body["parammaps"] : r.body["params"]));
  }
  auto result = ExecQueryT(statement->sql, values, r.session);
  if (!result) {
    // Answered after the commit all the same: the failed statement changed nothing.
    logging::Error("PostDataByName  err: ", result.error().message);
    // A duplicate entry under a known statement name gets its fixed text; an empty result means
    // there is no such text, and the general wording is used.
    std::string text = duplicateEntryMessage(name, result.error().message);
    if (text.empty()) text = failureText(r.ctx, Failure::database(result.error()), statementWording);
    return Envelope{200, http::e::ERROR, text};
  }
  return Envelope{200, http::e::SUCCESS, std::move(*result)};
}

// The four steps of a feeding record, once per parameter set; a set without
// parameters ends the request with "参数解析失败", the sets before it applied.
Result postFeedingRecords(Request& r, const PlanUpdateSteps& names, bool several) {
  auto body = readBody(r.http);
  if (!body) return std::unexpected(body.error());
  // Looked up once before the loop: a lookup error ends the request before any step has run, and
  // the sets share the same four statements.
  auto steps = lookUpSteps(r.ctx, names, r.session);
  if (!steps) return std::unexpected(steps.error());
  // A single body becomes a list of one, so both endpoints share the loop. For several sets, a
  // body that is not an array yields an empty list, and the answer is "ok" with no step run.
  const nlohmann::json sets =
      several ? (body->is_array() ? *body : nlohmann::json::array()) : nlohmann::json::array({*body});
  for (const nlohmann::json& set : sets) {
    if (!set.is_object() || !set.contains("parammaps")) return Envelope{200, http::e::ERROR, "参数解析失败"};
    if (auto ran = runSteps(r.ctx, r.http, *steps, set["parammaps"], r.session); !ran) {
      return std::unexpected(ran.error());
    }
  }
  return Envelope{200, http::e::SUCCESS, "ok"};
}

}  // namespace

bool isProtectedTable(const core::AppContext& ctx, const std::string& table) {
  // Compared without regard to case, so "ApiSql" is caught like "apisql".
  auto same = [&](const std::string& other) { return strcasecmp(table.c_str(), other.c_str()) == 0; };
  return std::any_of(std::begin(ownTables), std::end(ownTables), same) ||
         std::any_of(ctx.settings.server.ProtectedTables.begin(), ctx.settings.server.ProtectedTables.end(), same);
}

// Looks for the words MySQL uses for a broken unique key, then picks the text by statement name.
// The first group is told that the same pen and shift may not be entered twice, the second that
// the same pen may not. Other names give an empty text.
std::string duplicateEntryMessage(const std::string& statementName, const std::string& errorText) {
  if (errorText.find("Duplicate entry") == std::string::npos) return {};
  for (const char* name : {"copybarfeedremain", "copyFtdry", "copyPennsieve"}) {
    if (statementName == name) return "同一栏舍,同一班次不可重复录入";
  }
  for (const char* name : {"copybarmilk", "copyBodyscore", "copyDungsieve", "copyDungscore"}) {
    if (statementName == name) return "同一栏舍不可重复录入";
  }
  return {};
}

Result PostDataByName(Request& r) { return postByName(r, false); }

Result PostDataByNameThi(Request& r) { return postByName(r, true); }

Result PostDataByNames(Request& r) {
  // Keyed by statement name, so if two elements name the same statement, the later outcome
  // replaces the earlier one though both were processed.
  nlohmann::json result = nlohmann::json::object();
  // No transaction: each element is committed on its own.
  const bool hasArray = r.body.is_object() && r.body.contains("array") && r.body["array"].is_array();
  for (const nlohmann::json& request : hasArray ? r.body["array"] : nlohmann::json::array()) {
    const std::string name = readText(request, "name");
    logging::Info("PostDataByNames ", http::formatKeys(r.http.keys), name);
    auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDB(name), name);
    if (!statement) {
      const bool unknown = statement.error().kind == Failure::Kind::UnknownStatement;
      result[name] = {{"code", 500}, {"message", unknown ? "sql没有找到" : statement.error().text}, {"param", ""}};
      continue;
    }
    const Params values = bindParams(r.ctx, statement->params, request, r.http, Binding::Write);
    auto done = ExecQuery(r.session, statement->sql, values);
    if (!done) {
      logging::Error("PostDataByName  err: ", done.error().message);
      result[name] = {{"code", 500}, {"message", done.error().message}, {"param", paramsJson(values)}};
    } else {
      result[name] = {{"code", 200}, {"message", "success"}};
    }
  }
  // The envelope reports success even if elements failed; callers must read the code under each
  // name.
  return Envelope{200, http::e::SUCCESS, std::move(result)};
}

Result PostDataByNameForm(Request& r) {
  const http::FormValues form = http::formValues(r.http.request);
  auto value = [&](const std::string& key) { return http::formValue(form, key); };
  const std::string name = value("name");
  logging::Info("PostDataByNameForm ", http::formatKeys(r.http.keys), name);
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDB(name), name);
  if (!statement) return std::unexpected(statement.error());
  Params values;
  // Form values are bound as text in the order of the statement's parameters; other form fields
  // are not bound.
  for (const std::string& parameter : parameterNames(statement->params)) values.emplace_back(value(parameter));
  auto done = ExecQuery(r.session, statement->sql, values);
  if (!done) return std::unexpected(Failure::database(done.error()));
  return EnvelopeEq{200, http::e::SUCCESS, 0, std::move(*done)};
}

Result PostRJSBData(Request& r) {
  logging::Info("PostRJSBData  err: ", r.http.request.body);
  return postFeedingRecords(r, singleSet, false);
}

Result PostRJSBDatas(Request& r) {
  logging::Info("PostRJSBDatas  err: ", r.http.request.body);
  return postFeedingRecords(r, severalSets, true);
}

// Makes the rows of one key match the given list: missing pairs are inserted first, then pairs of
// that key outside the list are deleted. With stored values a, b and a request for b, c, it adds c
// and removes a.
Result UpdateDataRelation(Request& r) {
  const std::string table = readText(r.body, "name");
  const std::string keyColumn = readText(r.body, "dataname");
  const std::string keyValue = readText(r.body, "datavalue");
  const std::string valueColumn = readText(r.body, "valuename");
  std::vector<std::string> values;
  if (r.body.is_object() && r.body.contains("values") && r.body["values"].is_array()) {
    for (const auto& v : r.body["values"]) values.push_back(textOf(v));
  }
  logging::Info("UpdateDataRelation ", http::formatKeys(r.http.keys), r.http.request.remote_addr, table, keyColumn,
                keyValue, valueColumn);

  // Table and column names cannot be bound as ? parameters and go into the SQL text, so they must
  // pass this check first.
  for (const std::string* identifier : {&table, &keyColumn, &valueColumn}) {
    if (!db::isPlainIdentifier(*identifier)) {
      return std::unexpected(
          Failure::refused("\"" + *identifier + "\" is not a plain identifier (letters, digits and _)"));
    }
  }
  if (isProtectedTable(r.ctx, table)) {
    return std::unexpected(Failure::refused("table \"" + table + "\" may not be edited here"));
  }
  const std::string t = db::quoteIdentifier(table), k = db::quoteIdentifier(keyColumn),
                    v = db::quoteIdentifier(valueColumn);

  // Existing pairs are left alone; a missing pair is added once.
  const std::string insert = "INSERT INTO " + t + " (" + k + ", " + v + ") SELECT DISTINCT ?, ? FROM DUAL " +
                             "WHERE NOT EXISTS (SELECT 1 FROM " + t + " WHERE " + v + " = ? AND " + k + " = ?)";
  std::string remove = "DELETE FROM " + t + " WHERE " + k + " = ?";
  Params removeParams{keyValue};
  // An empty list adds no NOT IN, since NOT IN () is a syntax error in MySQL; the DELETE then
  // removes all rows of the key.
  if (!values.empty()) {
    remove += " AND " + v + " NOT IN (";
    for (size_t i = 0; i < values.size(); ++i) {
      remove += i ? ",?" : "?";
      removeParams.emplace_back(values[i]);
    }
    remove += ")";
  }
  // Starts as a success, so with no values the loop is skipped and the delete still runs.
  JsonResult outcome = nlohmann::json();
  for (const std::string& value : values) {
    // The pair is bound twice: key and value for the SELECT, then value and key for the EXISTS
    // test, which names the columns in the other order.
    outcome = ExecQueryT(insert, {keyValue, value, value, keyValue}, r.session);
    if (!outcome) break;
  }
  // Skipped after a failed insert, so old pairs are not deleted when the new ones could not all be
  // added.
  if (outcome) outcome = ExecQueryT(remove, removeParams, r.session);
  if (!outcome) {
    // A run that lost to another transaction kept nothing and starts again;
    // otherwise the failure is answered after the commit: the inserts that succeeded stay.
    if (db::isRetryable(outcome.error())) return std::unexpected(Failure::database(outcome.error()));
    return Envelope{200, http::e::ERROR, outcome.error().message};
  }
  return Envelope{200, http::e::SUCCESS, std::move(*outcome)};
}

}  // namespace api
