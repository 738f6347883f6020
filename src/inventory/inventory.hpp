#pragma once
// Feed inventory: the stock movements of each pasture's feeds (deliveries and
// counts), and how long each feed lasts at its recent and its planned use.
// POST routes of /authdata.
#include <optional>
#include <string>
#include <vector>

#include "endpoint/pipeline.hpp"

namespace inventory {

// stock/add: records one delivery or count of a feed.
endpoint::Result AddStock(endpoint::Request& r);
// stock/list: a pasture's movements in a date range, of one feed or all.
endpoint::Result ListStock(endpoint::Request& r);
// stock/projection: each feed's stock, use and cover as of a day (JSON or XLSX).
endpoint::Result GetStockProjection(endpoint::Request& r);

// ---- the projection's arithmetic, apart from the database ---------------------

// What the database says about one feed as of the projection's day.
struct FeedFigures {
  int64_t feedid = 0;
  std::string feed;
  std::optional<std::string> countDate;  // the last count on or before the day
  double countWeight = 0;                // its weight (0 without a count)
  double delivered = 0;                  // deliveries after the count's day (without one: all) up to the day
  double usedSince = 0;                  // use after the count's day (without one: from the first delivery's day)
  double usedInWindow = 0;               // use over the window's days
  double plannedDaily = 0;               // the standing plan's use a day
};

// One feed's row of the projection. Weights in kg, two decimals.
struct FeedCover {
  int64_t feedid = 0;
  std::string feed;
  double stock = 0;
  std::optional<std::string> countDate;
  double actualDaily = 0;
  double plannedDaily = 0;
  std::optional<double> daysOfCover;
  std::optional<double> plannedDaysOfCover;
  std::optional<std::string> runsOut;
  bool warns = false;
};

// The figures of one feed made into its row: `asOf` is the day (YYYY-MM-DD,
// a valid date), `days` the window's length (> 0), `warnDays` the warning limit.
FeedCover coverOf(const FeedFigures& figures, const std::string& asOf, int64_t days, int64_t warnDays);

}  // namespace inventory
