// Operator accuracy, computed in SQL: each figure shape is one statement over
// the same derived table of the range's executed lines, each line carrying
// the operator of its load and its own tests (cancelled, within tolerance,
// loaded automatically), so the statements differ only in their grouping.
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/days.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "operators/operators.hpp"
#include "reports/periods.hpp"
#include "shapes/rows.hpp"

namespace operators {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// The pasture's feeding loads of the range, each with the login in force on
// its mixer's terminal when it was loaded: the latest emprecord row of the
// mixer's imei at or before the load's time (its start of day without one;
// of two logins at one time the later row). A mixer name held by several tmr
// rows means the first of them.
// The loads and their terminals' logins (read by imei and time) are put on
// one time line per imei, where a running count of logins gives each load
// the number of the login before it: one sort of loads and logins. A lookup
// per load cannot range over recordtime (its bound is not a constant) and
// reads the terminal's logins from the newest back, ten times slower on a
// year; a running MAX of the login is slower still (it rescans its frame).
// Marks: pasture, start, stop, pasture, stop.
constexpr const char* attributedLoads =
    "WITH w AS (SELECT v.*, SUM(v.isLogin) OVER (PARTITION BY v.imei ORDER BY v.at, v.isLogin DESC, v.id ROWS "
    "UNBOUNDED PRECEDING) nth FROM ("
    "SELECT d.id, d.pastureid, d.mydate, m.imei, IFNULL(d.intime, CAST(d.mydate AS DATETIME)) at, 0 isLogin "
    "FROM downloadedplan d LEFT JOIN tmr m ON m.id = (SELECT MIN(t.id) FROM tmr t WHERE t.pastureid = d.pastureid "
    "AND t.tname = d.tmrtname) "
    "WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND d.lpplantype IN (0,1,2,5) "
    "UNION ALL SELECT e.id, NULL, NULL, e.imei, e.recordtime, 1 FROM emprecord e "
    "WHERE e.imei IN (SELECT t.imei FROM tmr t WHERE t.pastureid = ?) AND e.recordtime < ? + INTERVAL 1 DAY) v) "
    "SELECT l.id, l.pastureid, l.mydate, IF(e.empcode IS NULL, 'unknown', e.empcode) operator, "
    "IF(e.empcode IS NULL, 'unknown', IFNULL(e.empname, '')) name "
    "FROM w l LEFT JOIN w g ON g.isLogin = 1 AND g.imei = l.imei AND g.nth = l.nth "
    "LEFT JOIN emprecord e ON e.id = g.id WHERE l.isLogin = 0";

// NULL weights count as 0.
#define PLANNED "IFNULL(de.lweight, 0)"
#define LOADED "IFNULL(de.actualweightminus, 0)"
#define DEVIATION "ABS(" LOADED " - " PLANNED ")"
// The cancellations chart's rule; a line planned at 0 is never cancelled.
#define CANCELLED "IFNULL(" DEVIATION " / NULLIF(" PLANNED ", 0) > 3 AND (" PLANNED " >= 30 OR " LOADED " >= 30), 0)"

// One row per load and type-0 line (a load without lines keeps one row with
// line 0). kept: a line that is not cancelled, the lines the deviation,
// tolerance and automatic shares are taken over; dev, tolerated and automated are
// 0 on the other rows (tolerated: within the line's allowance; automated: button 1).
#define KEPT "(de.id IS NOT NULL AND NOT " CANCELLED ")"
const std::string lines =
    std::string("(SELECT l.id loadid, l.mydate, l.operator, l.name, de.fid, de.fname, de.id IS NOT NULL line, ") +
    PLANNED " planned, " LOADED " loaded, " CANCELLED " cancelled, " KEPT " kept, IF(" KEPT ", " DEVIATION
            ", 0) dev, IF(" KEPT ", " PLANNED ", 0) keptPlanned, IF(" KEPT ", " DEVIATION
            " <= IFNULL(de.feedallowratio, 0), 0) tolerated, IF(" KEPT ", de.buttontype <=> 1, 0) automated FROM (" +
    attributedLoads +
    ") l LEFT JOIN downloadplandtl1_exec de ON de.pastureid = l.pastureid AND de.pid = l.id AND de.type = 0) x";

// The figures of a group of x's rows; a share or mean with no line under it is 0.
#define SHARE(part) "CAST(IFNULL(ROUND(SUM(" part ") / NULLIF(SUM(x.kept), 0) * 100, 2), 0) AS DOUBLE)"
constexpr const char* figures =
    "COUNT(DISTINCT x.loadid) loads, CAST(IFNULL(SUM(x.line), 0) AS SIGNED) `lines`, "
    "CAST(IFNULL(ROUND(SUM(x.planned), 2), 0) AS DOUBLE) planned, "
    "CAST(IFNULL(ROUND(SUM(x.loaded), 2), 0) AS DOUBLE) loaded, "
    "CAST(IFNULL(ROUND(SUM(x.dev) / NULLIF(SUM(x.kept), 0), 2), 0) AS DOUBLE) deviationKg, "
    "CAST(IFNULL(ROUND(SUM(x.dev) / NULLIF(SUM(x.keptPlanned), 0) * 100, 2), 0) AS DOUBLE) deviationPct, " SHARE(
        "x.tolerated") " withinTolerance, " SHARE("x.automated") " automatic, "
                    "CAST(IFNULL(SUM(x.cancelled), 0) AS SIGNED) cancelled";

// Ranked by share within tolerance, then deviation in % of plan, then key;
// the rank is the row's place (rankRows).
const std::string rankingSql = std::string("SELECT x.operator, MAX(x.name) name, ") + figures + " FROM " + lines +
                               " GROUP BY x.operator ORDER BY withinTolerance DESC, deviationPct, x.operator";

// One operator's figures over the range; marks: the range's, then the operator twice.
const std::string totalSql = std::string("SELECT IFNULL(MAX(x.operator), ?) operator, IFNULL(MAX(x.name), '') name, ") +
                             figures + " FROM " + lines + " WHERE x.operator = ?";
const std::string feedSql = std::string("SELECT x.fid feedid, x.fname feed, ") + figures + " FROM " + lines +
                            " WHERE x.operator = ? AND x.line GROUP BY x.fid, x.fname ORDER BY x.fname, x.fid";
// Weeks by their Monday.
const std::string weekSql =
    std::string("SELECT DATE_FORMAT(x.mydate - INTERVAL WEEKDAY(x.mydate) DAY, '%Y-%m-%d') week, ") + figures +
    " FROM " + lines + " WHERE x.operator = ? GROUP BY week ORDER BY week";
// Periods labelled as the charts label them; the week label's mark comes first.
std::string periodSql(reports::Period period, const std::string& start) {
  return "SELECT " + reports::periodLabel(period, "x.mydate", start) + " `period`, " + figures + " FROM " + lines +
         " WHERE x.operator = ? GROUP BY `period` ORDER BY MIN(x.mydate)";
}

// What the request asks for, checked.
struct Range {
  int64_t pasture = 0;
  std::string start, stop;
};

std::expected<Range, Failure> readRange(const json& parammaps) {
  Range range{0, readText(parammaps, "startTime"), readText(parammaps, "stopTime")};
  const auto pasture = readWholeNumber(parammaps, "pastureid");
  if (!pasture || *pasture < 0) {
    return std::unexpected(
        Failure::validation("pastureid must be a pasture id, got \"" + readText(parammaps, "pastureid") + "\""));
  }
  range.pasture = *pasture;
  for (const auto& [key, value] : {std::pair{"startTime", &range.start}, std::pair{"stopTime", &range.stop}}) {
    if (!core::parseDay(*value))
      return std::unexpected(
          Failure::validation(std::string(key) + " must be a date YYYY-MM-DD, got \"" + *value + "\""));
  }
  if (range.start > range.stop) return std::unexpected(Failure::validation("startTime is after stopTime"));
  return range;
}

Params rangeParams(const Range& range) { return {range.pasture, range.start, range.stop, range.pasture, range.stop}; }

std::expected<db::ResultSet, Failure> run(Request& r, const std::string& sql, const Params& params) {
  auto read = r.session.query(sql, params, db::Delivery::Typed);
  if (!read) return std::unexpected(Failure::database(read.error()));
  return std::move(*read);
}

// The ranking's rows get their place, from 1, as the first column "rank".
void rankRows(db::ResultSet& rs) {
  rs.columns.insert(rs.columns.begin(), db::Column{"rank", "BIGINT"});
  int64_t place = 0;
  for (db::Row& row : rs.rows) {
    db::Row ranked{db::Value{std::in_place_type<int64_t>, ++place}};
    ranked.insert(ranked.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    row = std::move(ranked);
  }
}

json rowsOf(const db::ResultSet& rs) { return shapes::rowObjects(rs); }

Result workbookAnswer(const std::vector<shapes::Sheet>& sheets, const std::string& fileName) {
  std::string bytes = shapes::workbook(sheets);
  if (bytes.empty()) return std::unexpected(Failure::internal("cannot write the workbook"));
  return workbookDownload(std::move(bytes), fileName);
}

}  // namespace

Result GetOperatorRanking(Request& r) {
  auto range = readRange(memberOrEmpty(r.body, "parammaps"));
  if (!range) return std::unexpected(range.error());
  auto ranked = run(r, rankingSql, rangeParams(*range));
  if (!ranked) return std::unexpected(std::move(ranked.error()).tagged("GetOperatorRanking : "));
  rankRows(*ranked);
  if (readReturnType(r.body) == "xlsx") return workbookAnswer({{"operators", *ranked}}, "operator-ranking.xlsx");
  return Envelope{200, http::e::SUCCESS, json{{"operators", rowsOf(*ranked)}}};
}

Result GetOperatorDetail(Request& r) {
  const json& parammaps = memberOrEmpty(r.body, "parammaps");
  auto range = readRange(parammaps);
  if (!range) return std::unexpected(range.error());
  const std::string key = readText(parammaps, "operator");
  if (key.empty()) return std::unexpected(Failure::validation("operator is missing: an operator key of the ranking"));
  const reports::Period period = reports::periodOf(readText(parammaps, "status"));

  Params byOperator = rangeParams(*range);
  byOperator.emplace_back(key);
  Params total = byOperator;
  total.insert(total.begin(), key);
  Params periods = byOperator;
  if (period == reports::Period::Week) periods.insert(periods.begin(), range->start);

  auto totals = run(r, totalSql, total);
  if (!totals) return std::unexpected(std::move(totals.error()).tagged("GetOperatorDetail : "));
  auto perPeriod = run(r, periodSql(period, range->start), periods);
  if (!perPeriod) return std::unexpected(std::move(perPeriod.error()).tagged("GetOperatorDetail : "));
  auto perFeed = run(r, feedSql, byOperator);
  if (!perFeed) return std::unexpected(std::move(perFeed.error()).tagged("GetOperatorDetail : "));
  auto perWeek = run(r, weekSql, byOperator);
  if (!perWeek) return std::unexpected(std::move(perWeek.error()).tagged("GetOperatorDetail : "));

  if (readReturnType(r.body) == "xlsx") {
    return workbookAnswer({{"operator", *totals}, {"periods", *perPeriod}, {"feeds", *perFeed}, {"weeks", *perWeek}},
                          "operator-detail.xlsx");
  }
  json data{{"operator", totals->rows.empty() ? json::object() : shapes::rowObject(*totals, totals->rows.front())},
            {"periods", rowsOf(*perPeriod)},
            {"feeds", rowsOf(*perFeed)},
            {"weeks", rowsOf(*perWeek)}};
  return Envelope{200, http::e::SUCCESS, std::move(data)};
}

}  // namespace operators
