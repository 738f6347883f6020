#pragma once
// Spreadsheet import: the rows of one sheet of an uploaded workbook checked
// and written by catalogue statements, each row in a transaction of its own.
#include <expected>
#include <string>

#include "core/context_fwd.hpp"
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/ImportExcel (multipart: file, name, sheetname, pastureid,
// requiredParams, dateParams, numParams).
endpoint::Result ImportExcel(endpoint::Request& r);

// A date cell as year-month-day (2021-01-15): empty means `today`, an integer
// a serial day number, 01-15-21, 2021-01-15, 2021/01/15 and 2021.01.15.
std::expected<std::string, std::string> TransfTime(const std::string& timestr, const std::string& today);

}  // namespace api
