#pragma once
// Reports and charts: catalogue statements whose rows are arranged for the
// browser's charts and tables. POST routes of /authdata.
#include "app/context.hpp"
#include "http/context.hpp"

namespace reports {

// The report the client names: its statement's rows, shaped by the name.
void GetReportform(app::AppContext& ctx, http::Context& c);

}  // namespace reports
