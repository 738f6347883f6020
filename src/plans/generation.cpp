// Automatic generation of the standing plan: loads for each formula's open
// demand per shift, then the pens' open parts spread over the loads as lines.
// The planner (planner.hpp) does the arithmetic; here its records are read
// and what it plans is written, in the transactions of the two stages.
#include <unordered_set>

#include "core/context.hpp"
#include "db/named_lock.hpp"
#include "endpoint/request.hpp"
#include "host/metrics.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
#include "plans/planner.hpp"
#include "plans/plans.hpp"
#include "shapes/rows.hpp"

namespace plans {

using endpoint::Envelope;
using endpoint::Failure;
using endpoint::Request;
using endpoint::Result;

namespace {

// ---- statements -------------------------------------------------------------
// The open parts are joined with the formulas pens are fed (feedp) only to
// know a pen detail's formula is in use: joined with each distinct
// assignment, not with every pen, so that a farm of many pens per formula
// groups a few rows per pen detail instead of one per pen. The rows and
// the choice among a group's values are the same either way.
constexpr const char* formulasSql = "SELECT id,ccname,tname FROM feedtemplet WHERE pastureid = ?";
constexpr const char* mixersSql =
    "SELECT TRIM(id) id,tname,maxstirfeed FROM tmr WHERE pastureid = ? AND enable = 1 AND tclassid IN (1,2,3)";
constexpr const char* shiftsSql = "SELECT inforvalue FROM sysopt WHERE pastureid = ? AND inforname = 'times'";
constexpr const char* existingLoadsSql =
    "SELECT t1.times, t1.tmrid, t1.ftid, t1.maxweight, ifnull(t2.lweight,0) AS lweight FROM lpplan t1 LEFT JOIN "
    "(SELECT ifnull(sum(lweight),0) AS lweight, lppid FROM lpplandtl1 WHERE pastureid = ? GROUP BY lppid) t2 ON "
    "t1.id = t2.lppid WHERE t1.pastureid = ?";
constexpr const char* openDemandSql =
    "SELECT t1.temid, t1.times, ifnull(t2.weight,0)+sum(t1.weight) AS weight, TRIM(t1.pastureid) pastureid, "
    "TRIM(t1.ptid) ptid, TRIM(t1.ptsid) ptsid, t1.cowcount FROM "
    "(SELECT fpd.id, ft.id AS temid, fpd.times, ROUND((1-fpd.ptsrate)*fpd.weight,2)-fpd.ptuse weight, "
    "TRIM(fpd.pastureid) pastureid, TRIM(fpd.ptid) ptid, TRIM(fpd.ptsid) ptsid, fpd.cowcount FROM fpdetail fpd "
    "JOIN (SELECT DISTINCT pastureid, ftid FROM feedp) fp ON fp.ftid = fpd.ptid AND fp.pastureid = fpd.pastureid INNER "
    "JOIN feedtemplet ft ON "
    "ft.id = fp.ftid AND ft.pastureid = fpd.pastureid WHERE fpd.pastureid = ? AND "
    "fpd.ptuse < ROUND((1-fpd.ptsrate)*fpd.weight,2) AND fpd.ptid > 0 GROUP BY fpd.id, fpd.times) t1 "
    "LEFT JOIN "
    "(SELECT t1.id, t1.temid AS temid, t1.times, sum(t1.weight) weight, TRIM(t1.pastureid) pastureid, "
    "TRIM(t1.ptid) ptid, TRIM(t1.ptsid) ptsid, t1.cowcount FROM (SELECT fpd.id, ft.id AS temid, fpd.times, "
    "ROUND(fpd.ptsrate*fpd.weight,2)-fpd.ptsuse weight, TRIM(fpd.pastureid) pastureid, TRIM(fpd.ptid) ptid, "
    "TRIM(fpd.ptsid) ptsid, cowcount FROM fpdetail fpd JOIN (SELECT DISTINCT pastureid, ptsfid, ftid FROM feedp) fp ON "
    "fp.ptsfid = fpd.ptsid AND "
    "fp.pastureid = fpd.pastureid INNER JOIN feedtemplet ft ON ft.id = fp.ftid AND ft.pastureid = fpd.pastureid "
    "WHERE fpd.pastureid = ? AND fpd.ptsuse < ROUND(fpd.ptsrate*fpd.weight,2) AND fpd.ptsid > 0 "
    "GROUP BY fpd.id, fpd.times) t1 GROUP BY t1.temid, t1.times) t2 "
    "ON t2.temid = t1.temid AND t2.times = t1.times GROUP BY t1.temid, t1.times";
constexpr const char* loadCountSql = "SELECT count(*) FROM lpplan WHERE times = ? AND pastureid = ?";
constexpr const char* insertLoadSql =
    "INSERT INTO lpplan (id, tmrname, tmrid, sort, sel, times, ftname, ftid, maxweight, sumweight, sumcowcount, "
    "pastureid, display, issplit, begintime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* deleteLinesSql = "DELETE FROM lpplandtl1 WHERE pastureid = ?";
constexpr const char* resetUsedSql = "update fpdetail set ptuse = 0, ptsuse=0 WHERE pastureid = ?";
constexpr const char* openLoadsSql =
    "SELECT t1.sort, t1.tmrid, t1.tmrname, t1.ftid, t1.pastureid, t1.id, t1.maxweight, ifnull(t2.lweight,0) AS "
    "lweight, t1.times FROM lpplan t1 LEFT JOIN (SELECT ifnull(sum(lweight),0) AS lweight, lppid FROM lpplandtl1 "
    "WHERE pastureid = ? GROUP BY lppid) t2 ON t1.id = t2.lppid WHERE t1.pastureid = ? AND "
    "t1.maxweight > ifnull(t2.lweight,0)";
constexpr const char* openMainPartsSql =
    "SELECT ft.tcolor background, fpd.ptid, ft.fttypeid, fpd.cowcount, fpd.ccountradio, fpd.id AS fpdid, times, "
    "tratio, ROUND((1-fpd.ptsrate)*fpd.weight,2)-fpd.ptuse weight, TRIM(fpd.barid) barid, TRIM(fpd.pastureid) "
    "pastureid, TRIM(fpd.ptid) ptid, TRIM(fpd.ptsid) ptsid, (select bname from bar where pastureid = "
    "fpd.pastureid and id = fpd.barid) barname, cowcount, ccountradio, 0 isfill FROM fpdetail fpd "
    "JOIN (SELECT DISTINCT pastureid, ftid FROM feedp) fp ON fp.ftid = fpd.ptid AND fp.pastureid = fpd.pastureid INNER "
    "JOIN feedtemplet ft ON ft.id = fp.ftid AND "
    "ft.pastureid = fpd.pastureid WHERE fpd.pastureid = ? AND ptuse < ROUND((1-fpd.ptsrate)*fpd.weight,2) "
    "GROUP BY fpd.id, fpd.times";
constexpr const char* selectAllSql = "update lpplan set sel = 1 where pastureid = ?";
constexpr const char* openSupplementaryPartsSql =
    "SELECT ft.tcolor background, fpd.id AS fpdid, fpd.barid, ft.id AS temid, fpd.times, "
    "ROUND(fpd.ptsrate*fpd.weight,2)-fpd.ptsuse weight, TRIM(fpd.pastureid) pastureid, TRIM(fpd.ptid) ptid, "
    "TRIM(fpd.ptsid) ptsid, cowcount FROM fpdetail fpd INNER JOIN (SELECT DISTINCT pastureid, ptsfid, ftid FROM feedp) "
    "fp ON fp.ptsfid = fpd.ptsid INNER JOIN "
    "feedtemplet ft ON ft.id = fp.ftid WHERE fp.pastureid = fpd.pastureid AND ft.pastureid = fpd.pastureid AND "
    "fpd.pastureid = ? AND fpd.ptsuse < ROUND(fpd.ptsrate*fpd.weight,2) AND fpd.ptsid > 0 GROUP BY fpd.id, "
    "fpd.times";
// The insert-or-add statement for the `count` lines of one load, one row each
// (the lines of a load never share the unique key).
std::string insertOrAddLinesSql(std::size_t count) {
  std::string sql =
      "insert into lpplandtl1(pastureid,lppid,barid,barname,fpdid,fttype,lweight,sort,tmrid,tmrname,cowcount,"
      "ccountradio,background,lweighthis) value(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  for (std::size_t i = 1; i < count; ++i) sql += ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  return sql + " ON DUPLICATE KEY UPDATE lweight = lweight + VALUES(lweight), lweighthis = VALUES(lweighthis)";
}

constexpr const char* busyText = "该牧场正在生成计划,请稍后再试";
constexpr const char* lockTag = "autogeneration-lock-error ";

// ---- rows by column name -------------------------------------------------------
class Rows {
 public:
  explicit Rows(db::ResultSet rs) : rs_(std::move(rs)) {}
  std::size_t size() const { return rs_.rows.size(); }
  const db::Value& at(std::size_t row, std::string_view column) const { return shapes::valueOf(rs_, row, column); }

 private:
  db::ResultSet rs_;
};

std::expected<Rows, Failure> read(db::Session& session, const char* tag, const char* sql,
                                  std::vector<db::Value> params) {
  auto rs = session.query(sql, params, db::Delivery::Typed);
  if (!rs) return std::unexpected(Failure::database(rs.error(), tag));
  return Rows(std::move(*rs));
}

// Statements of the distribution run many times each: prepared once per request.
Step exec(db::Session& session, const char* tag, std::string_view sql, std::span<const db::Value> params) {
  auto done = session.execRepeated(sql, params);
  if (!done) return std::unexpected(Failure::database(done.error(), tag));
  return {};
}

// ---- stage 1: loads ---------------------------------------------------------------
// The records the loads are planned from, in the order the statements give them.
std::expected<planner::LoadInput, Failure> readLoadInput(db::Session& session, const db::Value& pasture) {
  auto formulaRows = read(session, "getfeedtemplet-error ", formulasSql, {pasture});
  if (!formulaRows) return std::unexpected(formulaRows.error());
  auto mixerRows = read(session, "gettmr-error ", mixersSql, {pasture});
  if (!mixerRows) return std::unexpected(mixerRows.error());
  auto shiftRows = read(session, "gettimes-error ", shiftsSql, {pasture});
  if (!shiftRows) return std::unexpected(shiftRows.error());
  auto loadRows = read(session, "getLpplanlist-error ", existingLoadsSql, {pasture, pasture});
  if (!loadRows) return std::unexpected(loadRows.error());
  auto demandRows = read(session, "getFpdetail-error ", openDemandSql, {pasture, pasture});
  if (!demandRows) return std::unexpected(demandRows.error());

  planner::LoadInput in;
  for (std::size_t r = 0; r < formulaRows->size(); ++r) {
    const db::Value& id = formulaRows->at(r, "id");
    in.formulas.push_back({integerOf(id), textOf(id), textOf(formulaRows->at(r, "tname"))});
  }
  for (std::size_t r = 0; r < mixerRows->size(); ++r) {
    const db::Value& id = mixerRows->at(r, "id");
    in.mixers.push_back(
        {integerOf(id), textOf(id), textOf(mixerRows->at(r, "tname")), centsOf(mixerRows->at(r, "maxstirfeed"))});
  }
  for (std::size_t r = 0; r < loadRows->size(); ++r) {
    in.existing.push_back({integerOf(loadRows->at(r, "times")), textOf(loadRows->at(r, "ftid")),
                           centsOf(loadRows->at(r, "maxweight")) - centsOf(loadRows->at(r, "lweight"))});
  }
  for (std::size_t r = 0; r < demandRows->size(); ++r) {
    in.demand.push_back({integerOf(demandRows->at(r, "times")), textOf(demandRows->at(r, "temid")),
                         textOf(demandRows->at(r, "ptid")), textOf(demandRows->at(r, "ptsid")),
                         centsOf(demandRows->at(r, "weight"))});
  }
  // Read before any load is written: each counts its own shift's loads, which
  // no new load of another shift changes.
  const int64_t shifts = shiftRows->size() == 0 ? 0 : integerOf(shiftRows->at(0, "inforvalue"));
  for (int64_t shift = 1; shift <= shifts; ++shift) {
    auto counted = read(session, "getLpplanCount-error ", loadCountSql, {shift, pasture});
    if (!counted) return std::unexpected(counted.error());
    in.loadsOfShift.push_back(counted->size() ? integerOf(counted->at(0, "count(*)")) : 0);
  }
  return in;
}

// Creates the loads the open demand needs, in the request's session; the
// caller commits them together.
Step createLoads(core::AppContext& ctx, db::Session& session, const db::Value& pasture) {
  auto in = readLoadInput(session, pasture);
  if (!in) return std::unexpected(in.error());
  for (const planner::NewLoad& l : planner::planLoads(*in)) {
    const std::vector<db::Value> load{ctx.newId(),   l.mixerName, l.mixerId,
                                      l.sort,        int64_t{1},  l.shift,
                                      l.formulaName, l.formulaId, weightText(l.capacity),
                                      int64_t{0},    int64_t{0},  pasture,
                                      l.display,     int64_t{0},  std::string{}};
    if (auto added = exec(session, "addLpplan-error ", insertLoadSql, load); !added) return added;
  }
  return {};
}

// ---- stage 2: lines ---------------------------------------------------------------
std::vector<planner::OpenLoad> openLoads(const Rows& rows) {
  std::vector<planner::OpenLoad> loads;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    loads.push_back({integerOf(rows.at(r, "id")), textOf(rows.at(r, "ftid")), integerOf(rows.at(r, "times")),
                     centsOf(rows.at(r, "maxweight")), centsOf(rows.at(r, "lweight"))});
  }
  return loads;
}

// A main part's lines have the type of its formula; supplementary parts go by pen, not formula.
std::vector<planner::OpenPart> openParts(const Rows& rows, bool mainParts) {
  std::vector<planner::OpenPart> parts;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    parts.push_back({integerOf(rows.at(r, "fpdid")), textOf(rows.at(r, "ptid")), textOf(rows.at(r, "barid")),
                     textOf(rows.at(r, "fpdid")), mainParts ? integerOf(rows.at(r, "fttypeid")) : 0,
                     integerOf(rows.at(r, "times")), centsOf(rows.at(r, "weight"))});
  }
  return parts;
}

// What each load took: its lines first, then the used amounts, each in list
// order. Loads and parts are the rows they were read from; the lines of
// supplementary parts have no pen name.
Step writeLines(db::Session& session, const Rows& loads, const Rows& parts, bool mainParts,
                const std::vector<planner::LoadLines>& taken, const db::Value& pasture) {
  for (const planner::LoadLines& load : taken) {
    const std::size_t l = load.load;
    std::vector<db::Value> params;
    params.reserve(load.lines.size() * 14);
    for (const planner::Line& line : load.lines) {
      const db::Value barname = mainParts ? parts.at(line.part, "barname") : db::Value(std::string{});
      params.insert(params.end(),
                    {loads.at(l, "pastureid"), loads.at(l, "id"), line.pen, barname, line.penDetail, line.type,
                     weightText(line.weight), loads.at(l, "sort"), loads.at(l, "tmrid"), loads.at(l, "tmrname"),
                     int64_t{0}, int64_t{0}, parts.at(line.part, "background"), weightText(line.added)});
    }
    if (auto done = exec(session, "autogeneration-error-6 ", insertOrAddLinesSql(load.lines.size()), params); !done) {
      return done;
    }
    for (const planner::UsedAmount& used : load.used) {
      if (auto done = addUsedAmount(session, standingPlan, used.type, used.weight, pasture, used.penDetail); !done) {
        return std::unexpected(Failure::database(done.error(), "autogeneration-error-5 "));
      }
    }
  }
  return {};
}

// The pens the lines of a group of loads feed.
std::expected<std::unordered_set<std::string>, Failure> servedPens(db::Session& session,
                                                                   const std::vector<planner::OpenLoad>& loads,
                                                                   const std::vector<std::size_t>& group) {
  std::string ids;
  for (std::size_t g : group) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(loads[g].order);
  }
  const std::string sql = "SELECT barid FROM lpplandtl1 WHERE lppid in (" + ids + ")";
  auto rows = read(session, "autogeneration-error-11 ", sql.c_str(), {});
  if (!rows) return std::unexpected(rows.error());
  std::unordered_set<std::string> pens;
  for (std::size_t r = 0; r < rows->size(); ++r) pens.insert(textOf(rows->at(r, "barid")));
  return pens;
}

// Spreads the open parts over the open loads: the main parts first, then the
// supplementary parts over the loads that still have room, each to the pens
// its formula's loads serve once the main lines are written.
Step distribute(db::Session& session, bool full, const db::Value& pasture) {
  if (full) {
    if (auto done = exec(session, "autogeneration-error-1 ", deleteLinesSql, std::vector{pasture}); !done) return done;
    if (auto done = exec(session, "autogeneration-error-2 ", resetUsedSql, std::vector{pasture}); !done) return done;
  }
  auto loadRows = read(session, "autogeneration-error-3 ", openLoadsSql, {pasture, pasture});
  if (!loadRows) return std::unexpected(loadRows.error());
  auto mainRows = read(session, "autogeneration-error-4 ", openMainPartsSql, {pasture});
  if (!mainRows) return std::unexpected(mainRows.error());

  std::vector<planner::OpenLoad> loads = openLoads(*loadRows);
  const auto mains = planner::spreadMainParts(loads, openParts(*mainRows, true));
  if (auto written = writeLines(session, *loadRows, *mainRows, true, mains, pasture); !written) return written;

  if (full) {
    if (auto done = exec(session, "autogeneration-error-10 ", selectAllSql, std::vector{pasture}); !done) return done;
  }
  auto supRows = read(session, "autogeneration-error-11 ", openSupplementaryPartsSql, {pasture});
  if (!supRows) return std::unexpected(supRows.error());
  if (supRows->size() == 0) return {};
  // A top-up goes only to a pen its group's lines feed already, so it adds no
  // pen to any group: every group's pens are read before the top-ups are written.
  std::vector<planner::TopUp> topUps = planner::loadsToTopUp(loads);
  for (planner::TopUp& topUp : topUps) {
    auto pens = servedPens(session, loads, topUp.group);
    if (!pens) return std::unexpected(pens.error());
    topUp.pens = std::move(*pens);
  }
  const auto sups = planner::spreadSupplementaryParts(loads, openParts(*supRows, false), topUps);
  return writeLines(session, *loadRows, *supRows, false, sups, pasture);
}

// Runs its own transactions: one per stage.
Result generate(Request& r) {
  const db::Value pasture = endpoint::readText(r.body, "pastureid");
  const bool full = endpoint::readInteger(r.body, "type") == 1;

  // One generation per pasture at a time, across every server of the database.
  db::NamedLock lock(r.session, "tmrd.autogeneration." + std::get<std::string>(pasture));
  auto taken = lock.take(r.ctx.settings.server.PlanLockWait);
  if (!taken) return std::unexpected(Failure::database(taken.error(), lockTag));
  if (!*taken) return std::unexpected(Failure::validation(busyText, lockTag));  // answered with the text

  // Each stage is one transaction, run again from its start when it loses to
  // another pasture's generation (a deadlock or a lock wait): its input is all
  // in the database. Read committed keeps the pastures' locks apart.
  // A failed commit is not run again: it leaves the connection, and the
  // pasture's lock with it, behind.
  // The new loads are written together: a failure leaves none of them.
  auto created =
      endpoint::transaction(r.session, "autogeneration loads", [&] { return createLoads(r.ctx, r.session, pasture); },
                            db::Isolation::ReadCommitted, {.runAgain = false});
  if (!created) return std::unexpected(created.error());
  auto distributed =
      endpoint::transaction(r.session, "autogeneration lines", [&] { return distribute(r.session, full, pasture); },
                            db::Isolation::ReadCommitted, {.runAgain = false, .tag = "autogeneration-error-11 "});
  if (!distributed) return std::unexpected(distributed.error());
  return Envelope{200, http::e::SUCCESS, true};
}

}  // namespace

Result Autogeneration(Request& r) {
  const auto started = std::chrono::steady_clock::now();
  Result result = generate(r);
  const bool busy = !result && result.error().kind == Failure::Kind::Validation && result.error().text == busyText;
  metrics::generationRun(result ? "ok" : busy ? "busy" : "failed", std::chrono::steady_clock::now() - started);
  return result;
}

}  // namespace plans
