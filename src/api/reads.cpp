#include "api/reads.hpp"

#include <charconv>

#include "core/context.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

// GetDataByName, GetDataBySqlIN and GetSummary: database texts through
// err_msg, an unknown statement answered as success with null.
constexpr Wording readWording{Wording::Envelope::Response, true, "null"};
// The form reads answer with the second envelope.
constexpr Wording formWording{Wording::Envelope::ResponseEq, false, "\"后台没有数据接口\""};

void sendWorkbook(http::Context& c, std::string bytes, const char* type, const std::string& fileName) {
  c.response.set_header("Content-Disposition", "attachment; filename=" + fileName);
  c.response.set_header("Content-Transfer-Encoding", "binary");
  c.text(200, std::move(bytes), type);
}

shapes::ListShape shapeOf(const std::string& returntype) {
  if (returntype == "list") return shapes::ListShape::ColumnLists;
  if (returntype == "listlist") return shapes::ListShape::RowArrays;
  return shapes::ListShape::PageObject;
}

// A page number counted from 1; 0 and anything below are the first page.
int64_t pageIndex(int64_t offset) { return offset > 0 ? offset - 1 : 0; }

// Runs a read in the session and answers it: the rows are written straight
// into the answer's text, and the answer is sent only after the commit.
void answerRead(core::AppContext& ctx, http::Context& c, db::Session& session, const db::Statement& statement,
                const nlohmann::json& body, const Params& params) {
  std::string out = http::envelopeStart(200);
  auto written = writeShapeT(shapeOf(readReturnType(body)), statement.sql, pageIndex(readInteger(body, "offset")),
                             readInteger(body, "pagecount"), params, session, out);
  if (!written) {
    logging::Error("GetDataByName  err: ", written.error().message);
    return answerFailure(ctx, c, Failure::database(written.error()), readWording);
  }
  if (auto committed = commitTransaction(session); !committed) return answerFailure(ctx, c, committed.error(), readWording);
  http::sendEnvelope(c, 200, http::e::SUCCESS, std::move(out));
}

// The shared body of GetDataByName and GetDataBySqlIN.
void readByName(core::AppContext& ctx, http::Context& c, bool withoutToken) {
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), readWording);
  const std::string name = readText(*body, "name");
  if (auto refused = refusedWithoutToken(ctx, name); withoutToken && refused) {
    return answerFailure(ctx, c, *refused, readWording);
  }

  db::Session session(ctx.pool);
  auto statement = beginNamed(ctx, session, name);
  if (!statement) return answerFailure(ctx, c, statement.error(), readWording);

  const Params params = bindParams(ctx, statement->params, *body, c);
  if (body->contains("parammaps")) {
    if (name != "getNoMesList" && name != "getNoMesCount") {
      logging::Info("GetDataByName", http::formatKeys(c.keys), c.request.remote_addr, name, textOf((*body)["parammaps"]));
    }
  } else if (body->contains("params")) {
    logging::Info("GetDataByName", http::formatKeys(c.keys), c.request.remote_addr, name, textOf((*body)["params"]));
  }

  if (readReturnType(*body) == "xlsx") return answerWorkbook(ctx, c, *statement, params, readWording);
  answerRead(ctx, c, session, *statement, *body, params);
}

}  // namespace

void answerWorkbook(core::AppContext& ctx, http::Context& c, const db::Statement& statement, const Params& params,
                    const Wording& wording, const char* contentType, const std::string& fileName) {
  db::Session own(ctx.pool);
  auto book = QueryByXlsx(own, statement.sql, params);
  if (!book) {
    // No workbook to send: the failure is answered as the endpoint's other failures.
    logging::Error("QueryByXlsx err: ", book.error().message);
    return answerFailure(ctx, c, Failure::database(book.error()), wording);
  }
  sendWorkbook(c, std::move(*book), contentType, fileName);
}

Json getDataBySql(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t pagecount,
                  const std::string& returntype, const Params& params) {
  const int64_t index = pageIndex(offset);
  if (returntype == "list") return QueryByList(own, sqlstr, index, pagecount, params);
  if (returntype == "listlist") return QueryByListList(own, sqlstr, index, pagecount, params);
  return QueryByMap(own, sqlstr, index, pagecount, params);
}

Json getDataBySqlT(const std::string& sqlstr, int64_t offset, int64_t pagecount, const std::string& returntype,
                   const Params& params, db::Session& tx) {
  const int64_t index = pageIndex(offset);
  if (returntype == "list") return QueryByListT(sqlstr, index, pagecount, params, tx);
  if (returntype == "listlist") return QueryByListListT(sqlstr, index, pagecount, params, tx);
  return QueryByMapT(sqlstr, index, pagecount, params, tx);
}

void GetDataByName(core::AppContext& ctx, http::Context& c) { readByName(ctx, c, false); }

void GetDataByNameThi(core::AppContext& ctx, http::Context& c) { readByName(ctx, c, true); }

void GetDataBySqlIN(core::AppContext& ctx, http::Context& c) { readByName(ctx, c, false); }

void GetDataByNames(core::AppContext& ctx, http::Context& c) {
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), readWording);
  nlohmann::json result = nlohmann::json::object();
  db::Session own(ctx.pool);  // no transaction: each statement on its own
  if (body->is_array()) {
    for (const nlohmann::json& request : *body) {
      const std::string name = readText(request, "name");
      logging::Info("GetDataByNames", http::formatKeys(c.keys), name, c.request.remote_addr);
      auto statement = statementNamed(ctx.catalogue.GetSqlByNameDB(name), name);
      if (!statement) {
        const bool unknown = statement.error().kind == Failure::Kind::UnknownStatement;
        result[name] = {{"code", 500}, {"message", unknown ? "sql没找到" : statement.error().text}};
        continue;
      }
      const Params params = bindParams(ctx, statement->params, request, c);
      auto answer = getDataBySql(own, statement->sql, readInteger(request, "offset"),
                                 readInteger(request, "pagecount"), readText(request, "returntype"), params);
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

void GetDataByNameForm(core::AppContext& ctx, http::Context& c) {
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

  auto statement = statementNamed(ctx.catalogue.GetSqlByNameDB(name), name);
  if (!statement) return answerFailure(ctx, c, statement.error(), formWording);
  Params params;
  for (const std::string& parameter : parameterNames(statement->params)) params.emplace_back(value(parameter));

  if (pageValue == "xlsx") {
    return answerWorkbook(ctx, c, *statement, params, formWording, "application/octet-stream", name + ".xlsx");
  }
  db::Session own(ctx.pool);
  auto result = getDataBySql(own, statement->sql, pageNum, pageSize, pageValue, params);
  if (!result) return answerFailure(ctx, c, Failure::database(result.error()), formWording);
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

void GetSummary(core::AppContext& ctx, http::Context& c) {
  auto body = readBody(c);
  if (!body) return answerFailure(ctx, c, body.error(), readWording);
  const nlohmann::json& parammaps = memberOrEmpty(*body, "parammaps");
  const std::string name =
      summaryName(readText(parammaps, "genre"), readText(parammaps, "status"), readText(parammaps, "isdate"));

  db::Session session(ctx.pool);
  auto statement = beginNamed(ctx, session, name);
  if (!statement) return answerFailure(ctx, c, statement.error(), readWording);
  const Params params = bindFromMap(ctx, statement->params, parammaps, c);
  if (readReturnType(*body) == "xlsx") return answerWorkbook(ctx, c, *statement, params, readWording);
  answerRead(ctx, c, session, *statement, *body, params);
}

}  // namespace api
