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

// PostDataByName: database texts through err_msg, an unknown statement answered as success with null.
constexpr Wording writeWording{Wording::Envelope::Response, true, "null"};
// PostRJSBData(s): a missing or unreadable parameter set is "参数解析失败".
constexpr Wording planWording{Wording::Envelope::Response, true, nullptr, "参数解析失败"};
// PostDataByNameForm: the second envelope.
constexpr Wording formWording{Wording::Envelope::ResponseEq, false, "\"后台没有数据接口\""};
// UpdateDataRelation: the database's text as it is.
constexpr Wording relationWording{Wording::Envelope::Response, false};

// The server's own tables: statements, logins, rights, error texts, provisioning scripts.
constexpr const char* ownTables[] = {"apisql", "user", "role", "err_msg", "sql_new"};

struct PlanUpdateSteps {
  const char* names[4];
};
constexpr PlanUpdateSteps singleSet{{"updatedownloadedplanYJ", "updated1YJ", "updated1execYJ", "updated2YJ"}};
constexpr PlanUpdateSteps severalSets{{"updatedownloadedplanYJ", "updated1YJV2", "updated1execYJV2", "updated2YJV2"}};
constexpr const char* stepTags[4] = {"PostRJSBData  err: ", "PostRJSBData1  err: ", "PostRJSBData2  err: ",
                                     "PostRJSBData3  err: "};

// Begins the transaction and looks up the four statements; a name the
// catalogue lacks runs as an empty statement and fails there.
std::expected<std::vector<db::Statement>, Failure> beginSteps(core::AppContext& ctx, const PlanUpdateSteps& steps,
                                                             db::Session& session) {
  if (auto begun = beginTransaction(session, true); !begun) return std::unexpected(begun.error());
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

void postByName(core::AppContext& ctx, http::Context& c, bool withoutToken) {
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), writeWording);
  const std::string name = readText(*body, "name");
  if (auto refused = refusedWithoutToken(ctx, name); withoutToken && refused) {
    return answerFailure(ctx, c, *refused, writeWording);
  }
  db::Session session(ctx.pool);
  auto statement = beginNamed(ctx, session, name, true);
  if (!statement) return answerFailure(ctx, c, statement.error(), writeWording);

  const Params values = bindParams(ctx, statement->params, *body, c, Binding::Write);
  if (body->contains("parammaps") || body->contains("params")) {
    logging::Info("PostDataByName ", http::formatKeys(c.keys), c.request.remote_addr, name,
                  textOf(body->contains("parammaps") ? (*body)["parammaps"] : (*body)["params"]));
  }
  auto result = ExecQueryT(statement->sql, values, session);
  // Committed also after a failed statement, which changed nothing.
  auto committed = commitTransaction(session);
  if (!result) {
    logging::Error("PostDataByName  err: ", result.error().message);
    std::string text = duplicateEntryMessage(name, result.error().message);
    if (text.empty()) text = failureText(ctx, Failure::database(result.error()), writeWording);
    return http::Response(c, 200, http::e::ERROR, text);
  }
  if (!committed) return answerFailure(ctx, c, committed.error(), writeWording);
  http::Response(c, 200, http::e::SUCCESS, std::move(*result));
}

}  // namespace

bool isProtectedTable(const core::AppContext& ctx, const std::string& table) {
  auto same = [&](const std::string& other) { return strcasecmp(table.c_str(), other.c_str()) == 0; };
  return std::any_of(std::begin(ownTables), std::end(ownTables), same) ||
         std::any_of(ctx.settings.server.ProtectedTables.begin(), ctx.settings.server.ProtectedTables.end(), same);
}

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

void PostDataByName(core::AppContext& ctx, http::Context& c) { postByName(ctx, c, false); }

void PostDataByNameThi(core::AppContext& ctx, http::Context& c) { postByName(ctx, c, true); }

void PostDataByNames(core::AppContext& ctx, http::Context& c) {
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), writeWording);
  nlohmann::json result = nlohmann::json::object();
  db::Session own(ctx.pool);  // no transaction: each element is committed on its own
  const bool hasArray = body->is_object() && body->contains("array") && (*body)["array"].is_array();
  for (const nlohmann::json& request : hasArray ? (*body)["array"] : nlohmann::json::array()) {
    const std::string name = readText(request, "name");
    logging::Info("PostDataByNames ", http::formatKeys(c.keys), name);
    auto statement = statementNamed(ctx.catalogue.GetSqlByNameDB(name), name);
    if (!statement) {
      const bool unknown = statement.error().kind == Failure::Kind::UnknownStatement;
      result[name] = {{"code", 500}, {"message", unknown ? "sql没有找到" : statement.error().text}, {"param", ""}};
      continue;
    }
    const Params values = bindParams(ctx, statement->params, request, c, Binding::Write);
    auto done = ExecQuery(own, statement->sql, values);
    if (!done) {
      logging::Error("PostDataByName  err: ", done.error().message);
      result[name] = {{"code", 500}, {"message", done.error().message}, {"param", paramsJson(values)}};
    } else {
      result[name] = {{"code", 200}, {"message", "success"}};
    }
  }
  http::Response(c, 200, http::e::SUCCESS, std::move(result));
}

void PostDataByNameForm(core::AppContext& ctx, http::Context& c) {
  const http::FormValues form = http::formValues(c.request);
  auto value = [&](const std::string& key) { return http::formValue(form, key); };
  const std::string name = value("name");
  logging::Info("PostDataByNameForm ", http::formatKeys(c.keys), name);
  auto statement = statementNamed(ctx.catalogue.GetSqlByNameDB(name), name);
  if (!statement) return answerFailure(ctx, c, statement.error(), formWording);
  Params values;
  for (const std::string& parameter : parameterNames(statement->params)) values.emplace_back(value(parameter));
  db::Session own(ctx.pool);
  auto done = ExecQuery(own, statement->sql, values);
  if (!done) return answerFailure(ctx, c, Failure::database(done.error()), formWording);
  http::ResponseEq(c, 200, http::e::SUCCESS, 0, std::move(*done));
}

void PostRJSBData(core::AppContext& ctx, http::Context& c) {
  logging::Info("PostRJSBData  err: ", c.request.body);
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), planWording);
  db::Session session(ctx.pool);
  bool noParameters = false;
  auto done = retriedTransaction(session, "PostRJSBData", [&]() -> std::expected<void, Failure> {
    auto steps = beginSteps(ctx, singleSet, session);
    if (!steps) return std::unexpected(steps.error());
    if (!body->is_object() || !body->contains("parammaps")) {
      noParameters = true;  // nothing ran: nothing to commit
      return {};
    }
    if (auto ran = runSteps(ctx, c, *steps, (*body)["parammaps"], session); !ran) return ran;
    return commitTransaction(session);
  });
  if (!done) return answerFailure(ctx, c, done.error(), planWording);  // rolled back
  if (noParameters) return http::Response(c, 200, http::e::ERROR, "参数解析失败");
  http::Response(c, 200, http::e::SUCCESS, "ok");
}

void PostRJSBDatas(core::AppContext& ctx, http::Context& c) {
  logging::Info("PostRJSBDatas  err: ", c.request.body);
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), planWording);
  db::Session session(ctx.pool);
  bool noParameters = false;
  auto done = retriedTransaction(session, "PostRJSBDatas", [&]() -> std::expected<void, Failure> {
    auto steps = beginSteps(ctx, severalSets, session);
    if (!steps) return std::unexpected(steps.error());
    for (const nlohmann::json& element : body->is_array() ? *body : nlohmann::json::array()) {
      // A set without parameters ends the request; the sets before it stay applied.
      if (!element.is_object() || !element.contains("parammaps")) {
        noParameters = true;
        break;
      }
      if (auto ran = runSteps(ctx, c, *steps, element["parammaps"], session); !ran) return ran;
    }
    return commitTransaction(session);
  });
  if (!done) return answerFailure(ctx, c, done.error(), planWording);
  if (noParameters) return http::Response(c, 200, http::e::ERROR, "参数解析失败");
  http::Response(c, 200, http::e::SUCCESS, "ok");
}

void UpdateDataRelation(core::AppContext& ctx, http::Context& c) {
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), relationWording);
  const std::string table = readText(*body, "name");
  const std::string keyColumn = readText(*body, "dataname");
  const std::string keyValue = readText(*body, "datavalue");
  const std::string valueColumn = readText(*body, "valuename");
  std::vector<std::string> values;
  if (body->is_object() && body->contains("values") && (*body)["values"].is_array()) {
    for (const auto& v : (*body)["values"]) values.push_back(textOf(v));
  }
  logging::Info("UpdateDataRelation ", http::formatKeys(c.keys), c.request.remote_addr, table, keyColumn, keyValue,
                valueColumn);

  for (const std::string* identifier : {&table, &keyColumn, &valueColumn}) {
    if (!db::isPlainIdentifier(*identifier)) {
      return answerFailure(ctx, c,
                           Failure::refused("\"" + *identifier + "\" is not a plain identifier (letters, digits and _)"),
                           relationWording);
    }
  }
  if (isProtectedTable(ctx, table)) {
    return answerFailure(ctx, c, Failure::refused("table \"" + table + "\" may not be edited here"), relationWording);
  }
  const std::string t = db::quoteIdentifier(table), k = db::quoteIdentifier(keyColumn),
                    v = db::quoteIdentifier(valueColumn);

  // Existing pairs are left alone; a missing pair is added once.
  const std::string insert = "INSERT INTO " + t + " (" + k + ", " + v + ") SELECT DISTINCT ?, ? FROM DUAL " +
                             "WHERE NOT EXISTS (SELECT 1 FROM " + t + " WHERE " + v + " = ? AND " + k + " = ?)";
  std::string remove = "DELETE FROM " + t + " WHERE " + k + " = ?";
  Params removeParams{keyValue};
  if (!values.empty()) {
    remove += " AND " + v + " NOT IN (";
    for (size_t i = 0; i < values.size(); ++i) {
      remove += i ? ",?" : "?";
      removeParams.emplace_back(values[i]);
    }
    remove += ")";
  }
  db::Session session(ctx.pool);
  std::expected<nlohmann::json, db::Error> outcome;
  auto committed = retriedTransaction(session, "UpdateDataRelation", [&]() -> std::expected<void, Failure> {
    outcome = nlohmann::json();
    if (auto begun = beginTransaction(session, true); !begun) return begun;
    for (const std::string& value : values) {
      outcome = ExecQueryT(insert, {keyValue, value, value, keyValue}, session);
      if (!outcome) break;
    }
    if (outcome) outcome = ExecQueryT(remove, removeParams, session);
    // A run that lost to another transaction kept nothing and starts again;
    // otherwise it is committed also after a failure: the inserts that succeeded stay.
    if (!outcome && db::isRetryable(outcome.error())) return std::unexpected(Failure::database(outcome.error()));
    return commitTransaction(session);
  });
  if (!outcome) return answerFailure(ctx, c, Failure::database(outcome.error()), relationWording);
  if (!committed) return answerFailure(ctx, c, committed.error(), relationWording);
  http::Response(c, 200, http::e::SUCCESS, std::move(*outcome));
}

}  // namespace api
