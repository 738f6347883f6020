#pragma once
// Reports and charts: catalogue statements whose rows are arranged for the
// browser's charts and tables. POST routes of /authdata.
#include "core/context_fwd.hpp"
#include "http/context.hpp"

namespace reports {

// The report the client names: its statement's rows, shaped by the name.
void GetReportform(core::AppContext& ctx, http::Context& c);

// The dashboard charts (chart/…): one pasture and date range, by day, week or month.
void GetFeedEffMR(core::AppContext& ctx, http::Context& c);    // dry matter fed and milk
void GetFeedEffSL(core::AppContext& ctx, http::Context& c);    // left-over rate per pen
void GetFeedEffHL(core::AppContext& ctx, http::Context& c);    // mixing time
void GetFeedEffZH(core::AppContext& ctx, http::Context& c);    // feed conversion per formula
void GetFeedEffCBFT(core::AppContext& ctx, http::Context& c);  // feed cost per kg of milk per formula
void GetAccuracyAllFT(core::AppContext& ctx, http::Context& c);  // loading accuracy per formula
void GetAccuracyAllJH(core::AppContext& ctx, http::Context& c);  // accuracy and correct rate per period
void GetAccuracyAllNQ(core::AppContext& ctx, http::Context& c);  // accuracy per cow class
void GetAccuracyAllCC(core::AppContext& ctx, http::Context& c);  // accuracy per load
void GetAccuracyAllHL(core::AppContext& ctx, http::Context& c);  // automatic against manual loading
void GetAccuracyAllLS(core::AppContext& ctx, http::Context& c);  // spreading times
void GetAccuracyAllQX(core::AppContext& ctx, http::Context& c);  // cancelled lines

}  // namespace reports
