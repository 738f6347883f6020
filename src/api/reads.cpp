#include "api/reads.hpp"

#include <charconv>

#include "api/errmsg.hpp"
#include "api/request.hpp"
#include "db/catalogue.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace api {
namespace {


void sendWorkbook(http::Context& c, const std::string& bytes, const char* type, const std::string& fileName) {
  c.response.set_header("Content-Disposition", "attachment; filename=" + fileName);
  c.response.set_header("Content-Transfer-Encoding", "binary");
  c.text(200, bytes, type);
}

void answerRead(http::Context& c, std::expected<nlohmann::json, db::Error> result) {
  if (!result) {
    logging::Error("GetDataByName  err: ", result.error().message);
    http::Response(c, 200, http::e::ERROR, geterrmsg(result.error().message));
    return;
  }
  http::Response(c, 200, http::e::SUCCESS, std::move(*result));
}

// The shared body of GetDataByName and GetDataBySqlIN.
void readByName(http::Context& c) {
  const nlohmann::json body = parseBody(c.request.body);
  const std::string name = readText(body, "name");
  const int64_t offset = readInteger(body, "offset");
  const int64_t pagecount = readInteger(body, "pagecount");
  const std::string returntype = readReturnType(body);

  db::Session session(db::Engine());
  RequestTransaction transaction(session);
  const db::Statement statement = db::GetSqlByNameDBT(name, session);
  if (statement.sql.empty()) return http::Response(c, 200, http::e::SUCCESS, nullptr);

  const db::Params params = bindParams(statement.params, body, c);
  if (body.contains("parammaps")) {
    if (name != "getNoMesList" && name != "getNoMesCount") {
      logging::Info("GetDataByName", http::formatKeys(c.keys), c.request.remote_addr, name, textOf(body["parammaps"]));
    }
  } else if (body.contains("params")) {
    logging::Info("GetDataByName", http::formatKeys(c.keys), c.request.remote_addr, name, textOf(body["params"]));
  }

  if (returntype == "xlsx") return answerWorkbook(c, statement, params);
  answerRead(c, getDataBySqlT(statement.sql, offset, pagecount, returntype, params, session));
}

}  // namespace

void answerWorkbook(http::Context& c, const db::Statement& statement, const db::Params& params, const char* contentType,
                    const std::string& fileName) {
  auto book = db::QueryByXlsx(statement.sql, params);
  if (!book) {
    // No workbook to send: the failure is answered as the other reads answer it.
    logging::Error("QueryByXlsx err: ", book.error().message);
    http::Response(c, 200, http::e::ERROR, geterrmsg(book.error().message));
    return;
  }
  sendWorkbook(c, *book, contentType, fileName);
}

std::expected<nlohmann::json, db::Error> getDataBySql(const std::string& sqlstr, int64_t offset, int64_t pagecount,
                                                      const std::string& returntype, const db::Params& params) {
  const int64_t index = offset > 0 ? offset - 1 : offset;
  if (returntype == "list") return db::QueryByList(sqlstr, index, pagecount, params);
  if (returntype == "listlist") return db::QueryByListList(sqlstr, index, pagecount, params);
  return db::QueryByMap(sqlstr, index, pagecount, params);
}

std::expected<nlohmann::json, db::Error> getDataBySqlT(const std::string& sqlstr, int64_t offset, int64_t pagecount,
                                                       const std::string& returntype, const db::Params& params,
                                                       db::Session& tx) {
  const int64_t index = offset > 0 ? offset - 1 : offset;
  if (returntype == "list") return db::QueryByListT(sqlstr, index, pagecount, params, tx);
  if (returntype == "listlist") return db::QueryByListListT(sqlstr, index, pagecount, params, tx);
  return db::QueryByMapT(sqlstr, index, pagecount, params, tx);
}

void GetDataByName(http::Context& c) { readByName(c); }

void GetDataBySqlIN(http::Context& c) { readByName(c); }

void GetDataByNames(http::Context& c) {
  const nlohmann::json body = parseBody(c.request.body);
  nlohmann::json result = nlohmann::json::object();
  if (body.is_array()) {
    for (const nlohmann::json& request : body) {
      const std::string name = readText(request, "name");
      logging::Info("GetDataByNames", http::formatKeys(c.keys), name, c.request.remote_addr);
      const db::Statement statement = db::GetSqlByNameDB(name);
      if (statement.sql.empty()) {
        result[name] = {{"code", 500}, {"message", "sql没找到"}};
        continue;
      }
      const db::Params params = bindParams(statement.params, request, c);
      auto answer = getDataBySql(statement.sql, readInteger(request, "offset"), readInteger(request, "pagecount"),
                                 readText(request, "returntype"), params);
      if (!answer) {
        logging::Error("GetDataByNames  err: ", answer.error().message);
        result[name] = {{"code", 500}, {"message", answer.error().message}};
      } else {
        result[name] = std::move(*answer);
      }
    }
  }
  http::Response(c, 200, http::e::SUCCESS, std::move(result));
}

void GetDataByNameForm(http::Context& c) {
  http::FormValues form = http::formValues(c.request);
  auto value = [&](const std::string& key) { return http::formValue(form, key); };
  std::string pageValue = value("page");
  if (pageValue.empty()) pageValue = "0";
  form["JwtUserName"] = c.get("jwt_username").value_or("");
  const std::string name = value("name");
  logging::Info("GetDataByNameForm ", http::formatKeys(c.keys), name);

  int64_t pageNum = 0, pageSize = 0;
  if (pageValue == "1") {
    auto integer = [](const std::string& text, int64_t& out) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      return ec == std::errc{} && end == text.data() + text.size();
    };
    if (!integer(value("pageNum"), pageNum)) return http::ResponseEq(c, 200, http::e::ERROR, 0, "页码不是整数");
    if (!integer(value("pageSize"), pageSize)) return http::ResponseEq(c, 200, http::e::ERROR, 0, "每页行数不是整数");
  }

  const db::Statement statement = db::GetSqlByNameDB(name);
  db::Params params;
  for (const std::string& parameter : parameterNames(statement.params)) params.emplace_back(value(parameter));
  if (statement.sql.empty()) return http::ResponseEq(c, 200, http::e::SUCCESS, 0, "后台没有数据接口");

  if (pageValue == "xlsx") return answerWorkbook(c, statement, params, "application/octet-stream", name + ".xlsx");
  auto result = getDataBySql(statement.sql, pageNum, pageSize, pageValue, params);
  if (!result) return http::ResponseEq(c, 200, http::e::ERROR, 1, result.error().message);
  http::ResponseEq(c, 200, http::e::SUCCESS, 0, std::move(*result));
}

std::string summaryName(const std::string& genre, const std::string& status, const std::string& isdate) {
  static const char* const driverGenre[] = {"getAccuracyJSY", "getAccuracyHFT", "getAccuracyHNS",
                                            "getAccuracyHSC", "getAccuracyHCC", "getAccuracyMC"};
  static const char* const otherGenre[] = {"getAccuracySCCJSY", "getAccuracySFT", "getAccuracySNS",
                                           "getAccuracySSC",    "getAccuracySCC", "getAccuracySLCL"};
  std::string name;
  if (status.size() == 1 && status[0] >= '0' && status[0] <= '5') {
    name = (genre == "0" ? driverGenre : otherGenre)[status[0] - '0'];
  }
  if (isdate == "1") name += "Date";
  return name;
}

void GetSummary(http::Context& c) {
  const nlohmann::json body = parseBody(c.request.body);
  const int64_t offset = readInteger(body, "offset");
  const int64_t pagecount = readInteger(body, "pagecount");
  const std::string returntype = readReturnType(body);
  const nlohmann::json& parammaps = memberOrEmpty(body, "parammaps");
  const std::string name =
      summaryName(readText(parammaps, "genre"), readText(parammaps, "status"), readText(parammaps, "isdate"));

  db::Session session(db::Engine());  // reads only: no transaction
  const db::Statement statement = db::GetSqlByNameDBT(name, session);
  if (statement.sql.empty()) return http::Response(c, 200, http::e::SUCCESS, nullptr);
  const db::Params params = bindFromMap(statement.params, parammaps, c);
  if (returntype == "xlsx") return answerWorkbook(c, statement, params);
  answerRead(c, getDataBySqlT(statement.sql, offset, pagecount, returntype, params, session));
}

}  // namespace api
