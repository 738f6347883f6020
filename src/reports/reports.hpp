#pragma once
// Reports and charts: catalogue statements whose rows are arranged for the
// browser's charts and tables. POST routes of /authdata.
#include "endpoint/pipeline.hpp"

namespace reports {

// The report the client names: its statement's rows, shaped by the name.
endpoint::Result GetReportform(endpoint::Request& r);

// The dashboard charts (chart/…): one pasture and date range, by day, week or month.
endpoint::Result GetFeedEffMR(endpoint::Request& r);      // dry matter fed and milk
endpoint::Result GetFeedEffSL(endpoint::Request& r);      // left-over rate per pen
endpoint::Result GetFeedEffHL(endpoint::Request& r);      // mixing time
endpoint::Result GetFeedEffZH(endpoint::Request& r);      // feed conversion per formula
endpoint::Result GetFeedEffCBFT(endpoint::Request& r);    // feed cost per kg of milk per formula
endpoint::Result GetAccuracyAllFT(endpoint::Request& r);  // loading accuracy per formula
endpoint::Result GetAccuracyAllJH(endpoint::Request& r);  // accuracy and correct rate per period
endpoint::Result GetAccuracyAllNQ(endpoint::Request& r);  // accuracy per cow class
endpoint::Result GetAccuracyAllCC(endpoint::Request& r);  // accuracy per load
endpoint::Result GetAccuracyAllHL(endpoint::Request& r);  // automatic against manual loading
endpoint::Result GetAccuracyAllLS(endpoint::Request& r);  // spreading times
endpoint::Result GetAccuracyAllQX(endpoint::Request& r);  // cancelled lines

}  // namespace reports
