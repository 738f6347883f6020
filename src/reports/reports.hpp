#pragma once
// Reports and charts: catalogue statements whose rows are arranged for the
// browser's charts and tables. POST routes of /authdata.
#include "app/context.hpp"
#include "http/context.hpp"

namespace reports {

// The report the client names: its statement's rows, shaped by the name.
void GetReportform(app::AppContext& ctx, http::Context& c);

// The dashboard charts (chart/…): one pasture and date range, by day, week or month.
void GetFeedEffMR(app::AppContext& ctx, http::Context& c);    // dry matter fed and milk
void GetFeedEffSL(app::AppContext& ctx, http::Context& c);    // left-over rate per pen
void GetFeedEffHL(app::AppContext& ctx, http::Context& c);    // mixing time
void GetFeedEffZH(app::AppContext& ctx, http::Context& c);    // feed conversion per formula
void GetFeedEffCBFT(app::AppContext& ctx, http::Context& c);  // feed cost per kg of milk per formula
void GetAccuracyAllFT(app::AppContext& ctx, http::Context& c);  // loading accuracy per formula
void GetAccuracyAllJH(app::AppContext& ctx, http::Context& c);  // accuracy and correct rate per period
void GetAccuracyAllNQ(app::AppContext& ctx, http::Context& c);  // accuracy per cow class
void GetAccuracyAllCC(app::AppContext& ctx, http::Context& c);  // accuracy per load
void GetAccuracyAllHL(app::AppContext& ctx, http::Context& c);  // automatic against manual loading
void GetAccuracyAllLS(app::AppContext& ctx, http::Context& c);  // spreading times
void GetAccuracyAllQX(app::AppContext& ctx, http::Context& c);  // cancelled lines

}  // namespace reports
