#pragma once
// Generic reads: any catalogue statement by name, as a page, column lists,
// row arrays or a workbook.
#include <nlohmann/json.hpp>

#include "db/catalogue.hpp"
#include "db/executors.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/GetDataByName, /thi/GetDataByName
void GetDataByName(http::Context& c);
// POST /authdata/GetDataBySqlIN
void GetDataBySqlIN(http::Context& c);
// POST /authdata/GetDataByNames: an array of requests, answered by name.
void GetDataByNames(http::Context& c);
// POST /authdata/GetDataByNameForm: form values in, the second envelope out.
void GetDataByNameForm(http::Context& c);
// POST /authdata/summary: accuracy summaries chosen by genre, status and isdate.
void GetSummary(http::Context& c);

// `offset` is a page number counted from 1 (0 also means the first page).
std::expected<nlohmann::json, db::Error> getDataBySql(const std::string& sqlstr, int64_t offset, int64_t pagecount,
                                                      const std::string& returntype, const db::Params& params);
std::expected<nlohmann::json, db::Error> getDataBySqlT(const std::string& sqlstr, int64_t offset, int64_t pagecount,
                                                       const std::string& returntype, const db::Params& params,
                                                       db::Session& tx);

// Sends the statement's rows as a workbook download (or the failure as an envelope).
void answerWorkbook(http::Context& c, const db::Statement& statement, const db::Params& params,
                    const char* contentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    const std::string& fileName = "Workbook.xlsx");

// The summary statement's name for genre, status and isdate; empty for an unknown status.
std::string summaryName(const std::string& genre, const std::string& status, const std::string& isdate);

}  // namespace api
