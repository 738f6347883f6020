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
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/Createchart, /authdata/Updatechart, /customreport/createchart
endpoint::Result Createchart(endpoint::Request& r);
// POST /authdata/Createdashboard, /authdata/Updatedashboard: a new layout for a stored dashboard.
endpoint::Result Updatedashboard(endpoint::Request& r);
// POST /authdata/exesql
endpoint::Result ExecSQL(endpoint::Request& r);
// POST /authdata/Dashboards
endpoint::Result Dashboards(endpoint::Request& r);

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
