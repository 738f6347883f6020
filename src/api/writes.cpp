#include "api/writes.hpp"

#include "api/errmsg.hpp"
#include "api/request.hpp"
#include "db/catalogue.hpp"
#include "db/statement.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace api {
namespace {

struct PlanUpdateSteps {
  const char* names[4];
};
constexpr PlanUpdateSteps singleSet{{"updatedownloadedplanYJ", "updated1YJ", "updated1execYJ", "updated2YJ"}};
constexpr PlanUpdateSteps severalSets{{"updatedownloadedplanYJ", "updated1YJV2", "updated1execYJV2", "updated2YJV2"}};
constexpr const char* stepTags[4] = {"PostRJSBData  err: ", "PostRJSBData1  err: ", "PostRJSBData2  err: ",
                                     "PostRJSBData3  err: "};

std::vector<db::Statement> lookUpSteps(const PlanUpdateSteps& steps, db::Session& session) {
  std::vector<db::Statement> statements;
  for (const char* name : steps.names) statements.push_back(db::GetSqlByNameDBT(name, session));
  return statements;
}

// Runs the four steps with one parameter set; answers and returns false when one fails.
bool runSteps(http::Context& c, const std::vector<db::Statement>& steps, const nlohmann::json& parammaps,
              db::Session& session) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const db::Params values = bindFromMap(steps[i].params, parammaps, c, Binding::Plain);
    auto done = session.exec(steps[i].sql, values);  // an unknown statement fails as an empty query
    if (!done) {
      logging::Error(stepTags[i], done.error().message);
      http::Response(c, 200, http::e::ERROR, geterrmsg(done.error().message));
      return false;
    }
  }
  return true;
}

}  // namespace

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

void PostDataByName(http::Context& c) {
  const nlohmann::json body = parseBody(c.request.body);
  const std::string name = readText(body, "name");
  db::Session session(db::Engine());
  RequestTransaction transaction(session, RequestTransaction::BeginFailure::Quiet);
  const db::Statement statement = db::GetSqlByNameDBT(name, session);
  if (statement.sql.empty()) return http::Response(c, 200, http::e::SUCCESS, nullptr);

  const db::Params values = bindParams(statement.params, body, c, Binding::Write);
  if (body.contains("parammaps") || body.contains("params")) {
    logging::Info("PostDataByName ", http::formatKeys(c.keys), c.request.remote_addr, name,
                  textOf(body.contains("parammaps") ? body["parammaps"] : body["params"]));
  }
  auto result = db::ExecQueryT(statement.sql, values, session);
  if (!result) {
    // A failed statement changed nothing; the transaction is still committed.
    logging::Error("PostDataByName  err: ", result.error().message);
    std::string text = duplicateEntryMessage(name, result.error().message);
    if (text.empty()) text = geterrmsg(result.error().message);
    return http::Response(c, 200, http::e::ERROR, text);
  }
  http::Response(c, 200, http::e::SUCCESS, std::move(*result));
}

void PostDataByNames(http::Context& c) {
  const nlohmann::json body = parseBody(c.request.body);
  nlohmann::json result = nlohmann::json::object();
  const bool hasArray = body.is_object() && body.contains("array") && body["array"].is_array();
  for (const nlohmann::json& request : hasArray ? body["array"] : nlohmann::json::array()) {
    const std::string name = readText(request, "name");
    logging::Info("PostDataByNames ", http::formatKeys(c.keys), name);
    const db::Statement statement = db::GetSqlByNameDB(name);
    if (statement.sql.empty()) {
      result[name] = {{"code", 500}, {"message", "sql没有找到"}, {"param", ""}};
      continue;
    }
    const db::Params values = bindParams(statement.params, request, c, Binding::Write);
    auto done = db::ExecQuery(statement.sql, values);  // committed on its own
    if (!done) {
      logging::Error("PostDataByName  err: ", done.error().message);
      result[name] = {{"code", 500}, {"message", done.error().message}, {"param", paramsJson(values)}};
    } else {
      result[name] = {{"code", 200}, {"message", "success"}};
    }
  }
  http::Response(c, 200, http::e::SUCCESS, std::move(result));
}

void PostDataByNameForm(http::Context& c) {
  const http::FormValues form = http::formValues(c.request);
  auto value = [&](const std::string& key) { return http::formValue(form, key); };
  const std::string name = value("name");
  logging::Info("PostDataByNameForm ", http::formatKeys(c.keys), name);
  const db::Statement statement = db::GetSqlByNameDB(name);
  db::Params values;
  for (const std::string& parameter : parameterNames(statement.params)) values.emplace_back(value(parameter));
  if (statement.sql.empty()) return http::ResponseEq(c, 200, http::e::SUCCESS, 0, "后台没有数据接口");
  auto done = db::ExecQuery(statement.sql, values);
  if (!done) return http::ResponseEq(c, 200, http::e::ERROR, 1, done.error().message);
  http::ResponseEq(c, 200, http::e::SUCCESS, 0, std::move(*done));
}

void PostRJSBData(http::Context& c) {
  logging::Info("PostRJSBData  err: ", c.request.body);
  const nlohmann::json body = parseBody(c.request.body);
  db::Session session(db::Engine());
  RequestTransaction transaction(session, RequestTransaction::BeginFailure::Quiet);
  const std::vector<db::Statement> steps = lookUpSteps(singleSet, session);
  if (!body.is_object() || !body.contains("parammaps")) return http::Response(c, 200, http::e::ERROR, "参数解析失败");
  if (!runSteps(c, steps, body["parammaps"], session)) return transaction.fail();
  http::Response(c, 200, http::e::SUCCESS, "ok");
}

void PostRJSBDatas(http::Context& c) {
  logging::Info("PostRJSBDatas  err: ", c.request.body);
  const nlohmann::json body = parseBody(c.request.body);
  db::Session session(db::Engine());
  RequestTransaction transaction(session, RequestTransaction::BeginFailure::Quiet);
  const std::vector<db::Statement> steps = lookUpSteps(severalSets, session);
  for (const nlohmann::json& element : body.is_array() ? body : nlohmann::json::array()) {
    // A set without parameters ends the request; the sets before it stay applied.
    if (!element.is_object() || !element.contains("parammaps")) {
      return http::Response(c, 200, http::e::ERROR, "参数解析失败");
    }
    if (!runSteps(c, steps, element["parammaps"], session)) return transaction.fail();
  }
  http::Response(c, 200, http::e::SUCCESS, "ok");
}

void UpdateDataRelation(http::Context& c) {
  const nlohmann::json body = parseBody(c.request.body);
  const std::string table = readText(body, "name");
  const std::string keyColumn = readText(body, "dataname");
  const std::string keyValue = readText(body, "datavalue");
  const std::string valueColumn = readText(body, "valuename");
  std::vector<std::string> values;
  if (body.is_object() && body.contains("values") && body["values"].is_array()) {
    for (const auto& v : body["values"]) values.push_back(textOf(v));
  }
  logging::Info("UpdateDataRelation ", http::formatKeys(c.keys), c.request.remote_addr, table, keyColumn, keyValue,
                valueColumn);

  for (const std::string* identifier : {&table, &keyColumn, &valueColumn}) {
    if (!db::isPlainIdentifier(*identifier)) {
      return http::Response(c, 200, http::e::ERROR,
                            "\"" + *identifier + "\" is not a plain identifier (letters, digits and _)");
    }
  }
  const std::string t = db::quoteIdentifier(table), k = db::quoteIdentifier(keyColumn),
                    v = db::quoteIdentifier(valueColumn);

  db::Session session(db::Engine());
  RequestTransaction transaction(session, RequestTransaction::BeginFailure::Quiet);
  // Existing pairs are left alone; a missing pair is added once.
  const std::string insert = "INSERT INTO " + t + " (" + k + ", " + v + ") SELECT DISTINCT ?, ? FROM DUAL " +
                             "WHERE NOT EXISTS (SELECT 1 FROM " + t + " WHERE " + v + " = ? AND " + k + " = ?)";
  for (const std::string& value : values) {
    auto inserted = db::ExecQueryT(insert, {keyValue, value, value, keyValue}, session);
    if (!inserted) return http::Response(c, 200, http::e::ERROR, inserted.error().message);
  }
  std::string remove = "DELETE FROM " + t + " WHERE " + k + " = ?";
  db::Params removeParams{keyValue};
  if (!values.empty()) {
    remove += " AND " + v + " NOT IN (";
    for (size_t i = 0; i < values.size(); ++i) {
      remove += i ? ",?" : "?";
      removeParams.emplace_back(values[i]);
    }
    remove += ")";
  }
  auto removed = db::ExecQueryT(remove, removeParams, session);
  if (!removed) return http::Response(c, 200, http::e::ERROR, removed.error().message);
  http::Response(c, 200, http::e::SUCCESS, std::move(*removed));
}

}  // namespace api
