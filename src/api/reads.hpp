#pragma once
// Generic reads: any catalogue statement by name, as a page, column lists,
// row arrays or a workbook.
#include <nlohmann/json.hpp>

#include "core/context_fwd.hpp"
#include "db/catalogue.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/failure.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/GetDataByName
void GetDataByName(core::AppContext& ctx, http::Context& c);
// POST /thi/GetDataByName: without a token, limited to [server] TokenFreeStatements when set.
void GetDataByNameThi(core::AppContext& ctx, http::Context& c);
// POST /authdata/GetDataBySqlIN
void GetDataBySqlIN(core::AppContext& ctx, http::Context& c);
// POST /authdata/GetDataByNames: an array of requests, answered by name.
void GetDataByNames(core::AppContext& ctx, http::Context& c);
// POST /authdata/GetDataByNameForm: form values in, the second envelope out.
void GetDataByNameForm(core::AppContext& ctx, http::Context& c);
// POST /authdata/summary: accuracy summaries chosen by genre, status and isdate.
void GetSummary(core::AppContext& ctx, http::Context& c);

// `offset` is a page number counted from 1 (0 also means the first page).
endpoint::Json getDataBySql(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t pagecount,
                  const std::string& returntype, const endpoint::Params& params);
endpoint::Json getDataBySqlT(const std::string& sqlstr, int64_t offset, int64_t pagecount, const std::string& returntype,
                   const endpoint::Params& params, db::Session& tx);

// Sends the statement's rows as a workbook download, or the failure in the wording.
void answerWorkbook(core::AppContext& ctx, http::Context& c, const db::Statement& statement, const endpoint::Params& params,
                    const endpoint::Wording& wording,
                    const char* contentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    const std::string& fileName = "Workbook.xlsx");

// The summary statement's name for genre, status and isdate; empty for an unknown status.
std::string summaryName(const std::string& genre, const std::string& status, const std::string& isdate);

}  // namespace api
