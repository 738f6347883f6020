// How long each feed lasts: its stock as of a day, its use over the days
// before (actual, from the executed ingredient lines) and in the standing
// plan (planned), and the days of cover each gives.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/context.hpp"
#include "core/days.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace inventory {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// The longest window of use one request may ask for: a year and a day.
constexpr int64_t maxDays = 366;

// One row per feed of the pasture that moved on or before the day, was used
// in the window or is in the standing plan. The parameters once, in arg:
// pasture, day, window length.
//  - lastcount: each feed's latest count on or before the day (the later row of one day);
//  - moves: deliveries after it (without one: all) and the first delivery's day;
//  - used: executed ingredient lines by the line's day (else its load's),
//    in the window and since the stock's starting point;
//  - planned: the standing plan's lines, each its formula's feeds in
//    proportion to their weights. A supplementary line (fttype 0) is the pen
//    detail's supplementary formula, any other line its load's formula.
constexpr const char* projectionSql = R"sql(
WITH arg AS (SELECT CAST(? AS SIGNED) AS pasture, CAST(? AS DATE) AS asof, CAST(? AS SIGNED) AS days),
lastcount AS (
  SELECT c.feedid, c.`date` AS cdate, c.weight AS cweight FROM (
    SELECT s.feedid, s.`date`, s.weight,
           ROW_NUMBER() OVER (PARTITION BY s.feedid ORDER BY s.`date` DESC, s.id DESC) AS rn
    FROM feedstock s JOIN arg ON s.pastureid = arg.pasture AND s.`date` <= arg.asof
    WHERE s.kind = 'count') c
  WHERE c.rn = 1),
moves AS (
  SELECT s.feedid, MAX(lc.cdate) AS cdate, MAX(lc.cweight) AS cweight,
         SUM(IF(s.kind = 'delivery' AND (lc.cdate IS NULL OR s.`date` > lc.cdate), s.weight, 0)) AS delivered,
         MIN(IF(s.kind = 'delivery', s.`date`, NULL)) AS firstdelivery
  FROM feedstock s JOIN arg ON s.pastureid = arg.pasture AND s.`date` <= arg.asof
  LEFT JOIN lastcount lc ON lc.feedid = s.feedid
  GROUP BY s.feedid),
uselines AS (
  SELECT e.fid AS feedid, IFNULL(e.`date`, d.mydate) AS useday, e.actualweightminus AS w
  FROM downloadplandtl1_exec e JOIN arg ON e.pastureid = arg.pasture
  LEFT JOIN downloadedplan d ON d.id = e.pid AND d.pastureid = e.pastureid
  WHERE e.type = 0 AND e.fid IS NOT NULL),
used AS (
  SELECT l.feedid,
         COUNT(IF(l.useday > arg.asof - INTERVAL arg.days DAY, 1, NULL)) AS windowlines,
         IFNULL(SUM(IF(l.useday > arg.asof - INTERVAL arg.days DAY, l.w, 0)), 0) AS inwindow,
         IFNULL(SUM(IF(m.cdate IS NOT NULL AND l.useday > m.cdate OR m.cdate IS NULL AND l.useday >= m.firstdelivery,
                       l.w, 0)), 0) AS since
  FROM uselines l JOIN arg ON l.useday <= arg.asof
  LEFT JOIN moves m ON m.feedid = l.feedid
  GROUP BY l.feedid),
formulas AS (
  SELECT fd.ftid, SUM(fd.fweight) AS total FROM ftdetail fd JOIN arg ON fd.pastureid = arg.pasture
  GROUP BY fd.ftid HAVING SUM(fd.fweight) > 0),
planned AS (
  SELECT fd.fid AS feedid, SUM(pl.lweight * fd.fweight / t.total) AS daily
  FROM lpplandtl1 pl JOIN arg ON pl.pastureid = arg.pasture
  JOIN lpplan p ON p.id = pl.lppid AND p.pastureid = pl.pastureid
  LEFT JOIN fpdetail pd ON pd.id = pl.fpdid AND pd.pastureid = pl.pastureid
  JOIN formulas t ON t.ftid = IF(pl.fttype = 0 AND pd.ptsid > 0, pd.ptsid, p.ftid)
  JOIN ftdetail fd ON fd.ftid = t.ftid AND fd.pastureid = pl.pastureid
  WHERE pl.lweight > 0
  GROUP BY fd.fid)
SELECT f.id AS feedid, f.fname AS feed, DATE_FORMAT(m.cdate, '%Y-%m-%d') AS countdate,
       IFNULL(m.cweight, 0) AS countweight, IFNULL(m.delivered, 0) AS delivered, IFNULL(u.since, 0) AS usedsince,
       IFNULL(u.inwindow, 0) AS usedinwindow, IFNULL(pn.daily, 0) AS planneddaily
FROM feed f JOIN arg ON f.pastureid = arg.pasture
LEFT JOIN moves m ON m.feedid = f.id
LEFT JOIN used u ON u.feedid = f.id
LEFT JOIN planned pn ON pn.feedid = f.id
WHERE m.feedid IS NOT NULL OR u.windowlines > 0 OR pn.daily > 0
ORDER BY f.id
)sql";

double round2(double x) { return std::round(x * 100) / 100; }

// A decimal integer sent as text or as a JSON integer; nothing when absent or empty.
std::optional<std::optional<int64_t>> integerOf(const json& body, const char* key) {
  if (readText(body, key).empty()) return std::optional<int64_t>{};
  const auto n = readWholeNumber(body, key);
  if (!n) return std::nullopt;
  return n;
}

json orNull(const std::optional<double>& x) { return x ? json(*x) : json(nullptr); }
json orNull(const std::optional<std::string>& x) { return x ? json(*x) : json(nullptr); }

json rowOf(const FeedCover& c) {
  return {{"feedid", std::to_string(c.feedid)},
          {"feed", c.feed},
          {"stock", c.stock},
          {"countDate", orNull(c.countDate)},
          {"actualDaily", c.actualDaily},
          {"plannedDaily", c.plannedDaily},
          {"daysOfCover", orNull(c.daysOfCover)},
          {"plannedDaysOfCover", orNull(c.plannedDaysOfCover)},
          {"runsOut", orNull(c.runsOut)}};
}

std::string figureText(const std::optional<double>& x) {
  if (!x) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%.2f", *x);
  return text;
}

// The feed rows as a workbook: one row per feed, the JSON's keys as the
// header and a warning column; empty cells where the JSON has null.
std::string workbookOf(const std::vector<FeedCover>& covers) {
  db::ResultSet rs;
  for (const char* name : {"feedid", "feed", "stock", "countDate", "actualDaily", "plannedDaily", "daysOfCover",
                           "plannedDaysOfCover", "runsOut", "warning"})
    rs.columns.push_back({name, "VARCHAR"});
  auto text = [](const std::optional<std::string>& s) { return s ? db::Value(*s) : db::Value(); };
  for (const FeedCover& c : covers) {
    rs.rows.push_back({std::to_string(c.feedid), c.feed, figureText(c.stock), text(c.countDate),
                       figureText(c.actualDaily), figureText(c.plannedDaily), figureText(c.daysOfCover),
                       figureText(c.plannedDaysOfCover), text(c.runsOut), std::string(c.warns ? "1" : "0")});
  }
  return shapes::workbook(rs);
}

}  // namespace

FeedCover coverOf(const FeedFigures& f, const std::string& asOf, int64_t days, int64_t warnDays) {
  FeedCover c;
  c.feedid = f.feedid;
  c.feed = f.feed;
  c.countDate = f.countDate;
  c.stock = round2(f.countWeight + f.delivered - f.usedSince);
  c.actualDaily = round2(f.usedInWindow / static_cast<double>(days));
  c.plannedDaily = round2(f.plannedDaily);
  if (c.actualDaily > 0) c.daysOfCover = round2(c.stock / c.actualDaily);
  if (c.plannedDaily > 0) c.plannedDaysOfCover = round2(c.stock / c.plannedDaily);
  // The recent use speaks first; the plan only for a feed not used lately.
  const std::optional<double> cover = c.daysOfCover ? c.daysOfCover : c.plannedDaysOfCover;
  if (cover) {
    const auto day = core::parseDay(asOf);
    if (day) c.runsOut = core::dayText(*day + std::chrono::days(static_cast<int64_t>(std::floor(*cover))));
  }
  c.warns = c.stock <= 0 || (cover && *cover < static_cast<double>(warnDays));
  return c;
}

Result GetStockProjection(Request& r) {
  const json& p = memberOrEmpty(r.body, "parammaps");
  const auto pasture = readWholeNumber(p, "pastureid");
  if (!pasture) return std::unexpected(Failure::validation("pastureid must be a pasture's id"));
  const auto days = integerOf(p, "days");
  if (!days || (*days && (**days < 1 || **days > maxDays)))
    return std::unexpected(Failure::validation("days must be a whole number from 1 to 366"));
  // A setting out of range is held to the range a request may ask for.
  const int64_t window = days->value_or(std::clamp<int64_t>(r.ctx.settings.server.StockUseDays, 1, maxDays));
  const int64_t warnDays = r.ctx.settings.server.StockWarnDays;

  std::string asOf = readText(p, "date");
  if (asOf.empty()) {
    // The database's day, as the movements and lines are dated by it.
    auto today = r.session.query("SELECT DATE_FORMAT(CURDATE(), '%Y-%m-%d')", {}, db::Delivery::Typed);
    if (!today) return std::unexpected(Failure::database(today.error()));
    asOf = shapes::textOf(today->rows.at(0).at(0));
  } else if (!core::parseDay(asOf)) {
    return std::unexpected(Failure::validation("date must be a date (YYYY-MM-DD)"));
  }

  const std::vector<db::Value> params{*pasture, asOf, window};
  auto rows = r.session.query(projectionSql, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(Failure::database(rows.error()));

  std::vector<FeedCover> covers;
  for (const db::Row& row : rows->rows) {
    FeedFigures f;
    f.feedid = shapes::integerOf(row[0]);
    f.feed = shapes::textOf(row[1]);
    if (!db::isNull(row[2])) f.countDate = shapes::textOf(row[2]);
    f.countWeight = shapes::decimalOf(row[3]);
    f.delivered = shapes::decimalOf(row[4]);
    f.usedSince = shapes::decimalOf(row[5]);
    f.usedInWindow = shapes::decimalOf(row[6]);
    f.plannedDaily = shapes::decimalOf(row[7]);
    covers.push_back(coverOf(f, asOf, window, warnDays));
  }

  if (readReturnType(r.body) == "xlsx") {
    std::string book = workbookOf(covers);
    if (book.empty()) return std::unexpected(Failure::internal("the workbook could not be written"));
    return workbookDownload(std::move(book), "stock-" + asOf + ".xlsx");
  }
  json feeds = json::array();
  json warnings = json::array();
  for (const FeedCover& c : covers) {
    feeds.push_back(rowOf(c));
    if (c.warns) warnings.push_back(rowOf(c));
  }
  return Envelope{200,
                  http::e::SUCCESS,
                  {{"date", asOf}, {"days", window}, {"warnDays", warnDays}, {"feeds", feeds}, {"warnings", warnings}}};
}

}  // namespace inventory
