#pragma once
// Charts and dashboards users design in the front end: chart designs and
// dashboard layouts stored as JSON, dashboards listed with their layouts
// completed for newly added charts, and a chart design run as one aggregate
// SELECT (names admitted only as plain identifiers, values always bound).
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "core/context_fwd.hpp"
#include "endpoint/executors.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/Createchart, /authdata/Updatechart, /customreport/createchart
void Createchart(core::AppContext& ctx, http::Context& c);
// POST /authdata/Createdashboard, /authdata/Updatedashboard: a new layout for a stored dashboard.
void Updatedashboard(core::AppContext& ctx, http::Context& c);
// POST /authdata/exesql
void ExecSQL(core::AppContext& ctx, http::Context& c);
// POST /authdata/Dashboards
void Dashboards(core::AppContext& ctx, http::Context& c);

// A chart design as one statement with its parameters (the pasture first),
// or the text that refuses it.
struct DesignQuery {
  std::string sql;
  endpoint::Params params;
};
std::expected<DesignQuery, std::string> designQuery(const nlohmann::json& design, const std::string& pastureid);

// A dashboard row of the listing with its layout completed for the charts in
// "chartids" it lacks (new items below the others, or from the top when the
// dashboard has no content yet).
void completeLayout(nlohmann::json& row);

}  // namespace api
