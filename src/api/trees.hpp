#pragma once
// Reads beyond one statement: trees (menus), pages with a sub-list per row,
// and the equipment upkeep calendar.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "core/context_fwd.hpp"
#include "db/session.hpp"
#include "db/value.hpp"
#include "endpoint/failure.hpp"
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/rolemenus, /authdata/GetRecuDataByName
endpoint::Result GetRecuDataByName(endpoint::Request& r);
// POST /authdata/GetArrList (pages with "pagecount")
endpoint::Result GetArrList(endpoint::Request& r);
// POST /authdata/GetRJSBData (pages with "plancount")
endpoint::Result GetRJSBData(endpoint::Request& r);
// POST /authdata/GetUpkeepPlan
endpoint::Result GetUpkeepPlan(endpoint::Request& r);

// Levels a tree read descends at most, and statements one tree read runs at
// most: data with a cycle (or rows without an id) stops there.
constexpr int maxTreeDepth = 32;
constexpr int maxTreeQueries = 10000;

// One level of a tree and, recursively, the levels below its rows.
// More rows than `maxRows` ([server] MaxTreeRows) in all levels fail the read.
std::expected<nlohmann::json, endpoint::Failure> GetRecuData_BySql(db::Session& session, const std::string& sql,
                                                                   const std::string& params, const std::string& idname,
                                                                   nlohmann::json& thisParams, bool isList,
                                                                   int64_t maxRows);

// The calendar cell of one upkeep entry: its key ("m5") and text, or nothing
// for a plantime too short to hold a day. `today` is year-month-day.
std::optional<std::pair<std::string, std::string>> upkeepCell(const std::string& upkeepName, const std::string& planId,
                                                              const std::string& flowCompeleted,
                                                              const std::string& plantime, const std::string& entryId,
                                                              const std::string& pushbackId, const std::string& today);

}  // namespace api
