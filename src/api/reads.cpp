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

// Any other text, "map" and an empty one included, means the page object. "xlsx" does not get this
// far, because the callers of answerRead send workbooks off first.
shapes::ListShape shapeOf(const std::string& returntype) {
  if (returntype == "list") return shapes::ListShape::ColumnLists;
  if (returntype == "listlist") return shapes::ListShape::RowArrays;
  return shapes::ListShape::PageObject;
}

// A page number counted from 1; 0 and anything below are the first page.
int64_t pageIndex(int64_t offset) { return offset > 0 ? offset - 1 : 0; }

// Runs a read in the request's transaction: the rows are written straight
// into the answer's text, which is sent once the transaction has committed.
Result readInTransaction(Request& r, const db::Statement& statement, const Params& params) {
  std::string out = http::envelopeStart(200);
  auto written = writeShapeT(shapeOf(readReturnType(r.body)), statement.sql, pageIndex(readInteger(r.body, "offset")),
                             readInteger(r.body, "pagecount"), params, r.session, out);
  if (!written) {
    logging::Error("GetDataByName  err: ", written.error().message);
    return std::unexpected(Failure::database(written.error()));
  }
  return EnvelopeText{200, http::e::SUCCESS, std::move(out)};
}

// The shared body of GetDataByName and GetDataBySqlIN.
Result readByName(Request& r, bool withoutToken) {
  const std::string name = readText(r.body, "name");
  if (auto refused = withoutToken ? refusedWithoutToken(r.ctx, name, r.http) : std::nullopt) {
    return std::unexpected(*refused);
  }
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDBT(name, r.session), name);
  if (!statement) return std::unexpected(statement.error());

  const Params params = bindParams(r.ctx, statement->params, r.body, r.http);
  if (r.body.contains("parammaps")) {
    if (name != "getNoMesList" && name != "getNoMesCount") {
      logging::Info("GetDataByName", http::formatKeys(r.http.keys), r.http.request.remote_addr, name,
                    textOf(r.body["parammaps"]));
    }
  } else if (r.body.contains("params")) {
    logging::Info("GetDataByName", http::formatKeys(r.http.keys), r.http.request.remote_addr, name,
                  textOf(r.body["params"]));
  }

  if (readReturnType(r.body) == "xlsx") return workbook(r.ctx, *statement, params);
  return readInTransaction(r, *statement, params);
}

}  // namespace

std::expected<Answer, Failure> workbook(core::AppContext& ctx, const db::Statement& statement, const Params& params,
                                        const char* contentType, const std::string& fileName) {
  db::Session own(ctx.pool);
  auto book = QueryByXlsx(own, statement.sql, params);
  if (!book) {
    // No workbook to send: the failure is answered as the endpoint's other failures.
    logging::Error("QueryByXlsx err: ", book.error().message);
    return std::unexpected(Failure::database(book.error()));
  }
  return workbookDownload(std::move(*book), fileName, contentType);
}

JsonResult getDataBySql(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t pagecount,
                        const std::string& returntype, const Params& params) {
  const int64_t index = pageIndex(offset);
  if (returntype == "list") return QueryByList(own, sqlstr, index, pagecount, params);
  if (returntype == "listlist") return QueryByListList(own, sqlstr, index, pagecount, params);
  return QueryByMap(own, sqlstr, index, pagecount, params);
}

JsonResult getDataBySqlT(const std::string& sqlstr, int64_t offset, int64_t pagecount, const std::string& returntype,
                         const Params& params, db::Session& tx) {
  const int64_t index = pageIndex(offset);
  if (returntype == "list") return QueryByListT(sqlstr, index, pagecount, params, tx);
  if (returntype == "listlist") return QueryByListListT(sqlstr, index, pagecount, params, tx);
  return QueryByMapT(sqlstr, index, pagecount, params, tx);
}

Result GetDataByName(Request& r) { return readByName(r, false); }

Result GetDataByNameThi(Request& r) { return readByName(r, true); }

Result GetDataBySqlIN(Request& r) { return readByName(r, false); }

Result GetDataByNames(Request& r) {
  nlohmann::json result = nlohmann::json::object();
  if (r.body.is_array()) {
    for (const nlohmann::json& request : r.body) {  // no transaction: each statement on its own
      const std::string name = readText(request, "name");
      logging::Info("GetDataByNames", http::formatKeys(r.http.keys), name, r.http.request.remote_addr);
      auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDB(name), name);
      if (!statement) {
        const bool unknown = statement.error().kind == Failure::Kind::UnknownStatement;
        result[name] = {{"code", 500}, {"message", unknown ? "sql没找到" : statement.error().text}};
        continue;
      }
      const Params params = bindParams(r.ctx, statement->params, request, r.http);
      auto answer = getDataBySql(r.session, statement->sql, readInteger(request, "offset"),
                                 readInteger(request, "pagecount"), readText(request, "returntype"), params);
      if (!answer) {
        logging::Error("GetDataByNames  err: ", answer.error().message);
        result[name] = {{"code", 500}, {"message", answer.error().message}};
      } else {
        result[name] = std::move(*answer);
      }
    }
  }
  return Envelope{200, http::e::SUCCESS, std::move(result)};
}

Result GetDataByNameForm(Request& r) {
  http::FormValues form = http::formValues(r.http.request);
  auto value = [&](const std::string& key) { return http::formValue(form, key); };
  std::string pageValue = value("page");
  if (pageValue.empty()) pageValue = "0";
  form["JwtUserName"] = r.user();
  const std::string name = value("name");
  logging::Info("GetDataByNameForm ", http::formatKeys(r.http.keys), name);

  int64_t pageNum = 0, pageSize = 0;
  if (pageValue == "1") {
    auto integer = [](const std::string& text, int64_t& out) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      return ec == std::errc{} && end == text.data() + text.size();
    };
    if (!integer(value("pageNum"), pageNum)) return EnvelopeEq{200, http::e::ERROR, 0, "页码不是整数"};
    if (!integer(value("pageSize"), pageSize)) return EnvelopeEq{200, http::e::ERROR, 0, "每页行数不是整数"};
  }

  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDB(name), name);
  if (!statement) return std::unexpected(statement.error());
  Params params;
  for (const std::string& parameter : parameterNames(statement->params)) params.emplace_back(value(parameter));

  if (pageValue == "xlsx") return workbook(r.ctx, *statement, params, "application/octet-stream", name + ".xlsx");
  auto result = getDataBySql(r.session, statement->sql, pageNum, pageSize, pageValue, params);
  if (!result) return std::unexpected(Failure::database(result.error()));
  return EnvelopeEq{200, http::e::SUCCESS, 0, std::move(*result)};
}

std::string summaryName(const std::string& genre, const std::string& status, const std::string& isdate) {
  static const char* const driverGenre[] = {"getAccuracyJSY", "getAccuracyHFT", "getAccuracyHNS",
                                            "getAccuracyHSC", "getAccuracyHCC", "getAccuracyMC"};
  static const char* const otherGenre[] = {"getAccuracySCCJSY", "getAccuracySFT", "getAccuracySNS",
                                           "getAccuracySSC",    "getAccuracySCC", "getAccuracySLCL"};
  std::string name;
  // The check keeps the index inside the six names of a table. Genre "0" takes the first table and
  // any other genre the second: genre "1", status "2" and isdate "1" give getAccuracySNSDate.
  if (status.size() == 1 && status[0] >= '0' && status[0] <= '5') {
    name = (genre == "0" ? driverGenre : otherGenre)[status[0] - '0'];
  }
  if (isdate == "1") name += "Date";
  return name;
}

Result GetSummary(Request& r) {
  const nlohmann::json& parammaps = memberOrEmpty(r.body, "parammaps");
  const std::string name =
      summaryName(readText(parammaps, "genre"), readText(parammaps, "status"), readText(parammaps, "isdate"));
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDBT(name, r.session), name);
  if (!statement) return std::unexpected(statement.error());
  const Params params = bindFromMap(r.ctx, statement->params, parammaps, r.http);
  if (readReturnType(r.body) == "xlsx") return workbook(r.ctx, *statement, params);
  return readInTransaction(r, *statement, params);
}

}  // namespace api
