#pragma once
// Generic reads: any catalogue statement by name, as a page, column lists,
// row arrays or a workbook.
#include <nlohmann/json.hpp>

#include "core/context_fwd.hpp"
#include "db/catalogue.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/GetDataByName
endpoint::Result GetDataByName(endpoint::Request& r);
// POST /thi/GetDataByName: without a token, limited to [server] TokenFreeStatements.
endpoint::Result GetDataByNameThi(endpoint::Request& r);
// POST /authdata/GetDataBySqlIN
endpoint::Result GetDataBySqlIN(endpoint::Request& r);
// POST /authdata/GetDataByNames: an array of requests, answered by name.
endpoint::Result GetDataByNames(endpoint::Request& r);
// POST /authdata/GetDataByNameForm: form values in, the second envelope out.
endpoint::Result GetDataByNameForm(endpoint::Request& r);
// POST /authdata/summary: accuracy summaries chosen by genre, status and isdate.
endpoint::Result GetSummary(endpoint::Request& r);

// `offset` is a page number counted from 1 (0 also means the first page).
endpoint::JsonResult getDataBySql(db::Session& own, const std::string& sqlstr, int64_t offset, int64_t pagecount,
                                  const std::string& returntype, const endpoint::Params& params);
endpoint::JsonResult getDataBySqlT(const std::string& sqlstr, int64_t offset, int64_t pagecount,
                                   const std::string& returntype, const endpoint::Params& params, db::Session& tx);

// The statement's rows as a workbook download (on a connection of its own).
endpoint::Result workbook(core::AppContext& ctx, const db::Statement& statement, const endpoint::Params& params,
                          const char* contentType = endpoint::xlsxType, const std::string& fileName = "Workbook.xlsx");

// The summary statement's name for genre, status and isdate; empty for an unknown status.
std::string summaryName(const std::string& genre, const std::string& status, const std::string& isdate);

}  // namespace api
