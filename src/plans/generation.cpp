// Automatic generation of the standing plan: loads for each formula's open
// demand per shift, then the pens' open parts spread over the loads as lines.
// The planner (planner.hpp) does the arithmetic; here its records are read
// and what it plans is written, in the transactions of the two stages.
#include <algorithm>
#include <optional>
#include <unordered_map>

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
    "fp.ptsfid = fpd.ptsid AND fp.ftid = fpd.ptid AND "
    "fp.pastureid = fpd.pastureid INNER JOIN feedtemplet ft ON ft.id = fp.ftid AND ft.pastureid = fpd.pastureid "
    "WHERE fpd.pastureid = ? AND fpd.ptsuse < ROUND(fpd.ptsrate*fpd.weight,2) AND fpd.ptsid > 0 "
    "GROUP BY fpd.id, fpd.times) t1 GROUP BY t1.temid, t1.times) t2 "
    "ON t2.temid = t1.temid AND t2.times = t1.times GROUP BY t1.temid, t1.times";
constexpr const char* loadCountSql = "SELECT count(*) FROM lpplan WHERE times = ? AND pastureid = ?";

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
    "fp ON fp.ptsfid = fpd.ptsid AND fp.ftid = fpd.ptid INNER JOIN "
    "feedtemplet ft ON ft.id = fp.ftid WHERE fp.pastureid = fpd.pastureid AND ft.pastureid = fpd.pastureid AND "
    "fpd.pastureid = ? AND fpd.ptsuse < ROUND(fpd.ptsrate*fpd.weight,2) AND fpd.ptsid > 0 GROUP BY fpd.id, "
    "fpd.times";
// Loads, lines and used amounts are written many rows to a statement: a
// statement's rows stay well below the 65,535 placeholders one may hold.
constexpr std::size_t rowsPerStatement = 2000;

// `head`, then `count` times the row of placeholders, then `tail`.
std::string manyRows(std::string_view head, std::size_t count, std::string_view row, std::string_view tail) {
  std::string sql(head);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) sql += ',';
    sql += row;
  }
  return sql += tail;
}
constexpr const char* insertLoadsHead =
    "INSERT INTO lpplan (id, tmrname, tmrid, sort, sel, times, ftname, ftid, maxweight, sumweight, sumcowcount, "
    "pastureid, display, issplit, begintime) VALUES ";
constexpr const char* loadRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The insert-or-add statement, many lines at a time (the lines of one run
// never share the unique key).
constexpr const char* insertLinesHead =
    "insert into lpplandtl1(pastureid,lppid,barid,barname,fpdid,fttype,lweight,sort,tmrid,tmrname,cowcount,"
    "ccountradio,background,lweighthis) value";
constexpr const char* lineRow = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* insertLinesTail =
    " ON DUPLICATE KEY UPDATE lweight = lweight + VALUES(lweight), lweighthis = VALUES(lweighthis)";
// The used-amount update for many pen details at once, from a JSON array of
// [pen detail, weight]: the same arithmetic as one update each (the weight
// is text, as it is bound there). The array drives the join, one pen detail
// by its key per element.
std::string addUsedAmountsSql(int64_t part) {
  const char* column = part == 1 ? "ptuse" : "ptsuse";
  return std::string(
             "UPDATE JSON_TABLE(?, '$[*]' COLUMNS (id BIGINT PATH '$[0]', w VARCHAR(24) PATH '$[1]')) d "
             "STRAIGHT_JOIN fpdetail f ON f.id = d.id SET f.") +
         column + " = IF(f." + column + "+d.w<0,0,f." + column + "+d.w) WHERE f.pastureid = ?";
}
constexpr const char* heldLinesSql =
    "SELECT lppid, barid FROM lpplandtl1 WHERE lppid IN (SELECT id FROM lpplan WHERE pastureid = ?)";

constexpr const char* busyText = "该牧场正在生成计划,请稍后再试";
constexpr const char* lockTag = "autogeneration-lock-error ";

// ---- rows by column name -------------------------------------------------------
// A column is looked up once per result set, then read by its place.
class Rows {
 public:
  using Column = std::optional<std::size_t>;
  explicit Rows(db::ResultSet rs) : rs_(std::move(rs)) {}
  std::size_t size() const { return rs_.rows.size(); }
  Column column(std::string_view label) const { return shapes::columnIndex(rs_.columns, label); }
  // A column the statement does not have reads as NULL.
  const db::Value& at(std::size_t row, Column column) const {
    static const db::Value null;
    return column ? rs_.rows[row][*column] : null;
  }
  const db::Value& at(std::size_t row, std::string_view label) const { return at(row, column(label)); }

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
  const Rows::Column formulaId = formulaRows->column("id"), formulaName = formulaRows->column("tname");
  for (std::size_t r = 0; r < formulaRows->size(); ++r) {
    const db::Value& id = formulaRows->at(r, formulaId);
    in.formulas.push_back({integerOf(id), textOf(id), textOf(formulaRows->at(r, formulaName))});
  }
  const Rows::Column mixerId = mixerRows->column("id"), mixerName = mixerRows->column("tname"),
                     capacity = mixerRows->column("maxstirfeed");
  for (std::size_t r = 0; r < mixerRows->size(); ++r) {
    const db::Value& id = mixerRows->at(r, mixerId);
    in.mixers.push_back(
        {integerOf(id), textOf(id), textOf(mixerRows->at(r, mixerName)), centsOf(mixerRows->at(r, capacity))});
  }
  const Rows::Column loadShift = loadRows->column("times"), loadFormula = loadRows->column("ftid"),
                     loadCapacity = loadRows->column("maxweight"), loadWeight = loadRows->column("lweight");
  for (std::size_t r = 0; r < loadRows->size(); ++r) {
    in.existing.push_back({integerOf(loadRows->at(r, loadShift)), textOf(loadRows->at(r, loadFormula)),
                           centsOf(loadRows->at(r, loadCapacity)) - centsOf(loadRows->at(r, loadWeight))});
  }
  const Rows::Column demandShift = demandRows->column("times"), demandFormula = demandRows->column("temid"),
                     mainFormula = demandRows->column("ptid"), topUpFormula = demandRows->column("ptsid"),
                     demandWeight = demandRows->column("weight");
  for (std::size_t r = 0; r < demandRows->size(); ++r) {
    in.demand.push_back({integerOf(demandRows->at(r, demandShift)), textOf(demandRows->at(r, demandFormula)),
                         textOf(demandRows->at(r, mainFormula)), textOf(demandRows->at(r, topUpFormula)),
                         centsOf(demandRows->at(r, demandWeight))});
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
  const std::vector<planner::NewLoad> loads = planner::planLoads(*in);
  for (std::size_t first = 0; first < loads.size(); first += rowsPerStatement) {
    const std::size_t count = std::min(rowsPerStatement, loads.size() - first);
    std::vector<db::Value> params;
    params.reserve(count * 15);
    for (std::size_t i = first; i < first + count; ++i) {
      const planner::NewLoad& l = loads[i];
      params.insert(params.end(),
                    {ctx.newId(), l.mixerName, l.mixerId, l.sort, int64_t{1}, l.shift, l.formulaName, l.formulaId,
                     weightText(l.capacity), int64_t{0}, int64_t{0}, pasture, l.display, int64_t{0}, std::string{}});
    }
    const std::string sql = manyRows(insertLoadsHead, count, loadRow, "");
    if (auto added = exec(session, "addLpplan-error ", sql, params); !added) return added;
  }
  return {};
}

// ---- stage 2: lines ---------------------------------------------------------------
std::vector<planner::OpenLoad> openLoads(const Rows& rows) {
  const Rows::Column id = rows.column("id"), formula = rows.column("ftid"), shift = rows.column("times"),
                     capacity = rows.column("maxweight"), weight = rows.column("lweight");
  std::vector<planner::OpenLoad> loads;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    loads.push_back({integerOf(rows.at(r, id)), textOf(rows.at(r, formula)), integerOf(rows.at(r, shift)),
                     centsOf(rows.at(r, capacity)), centsOf(rows.at(r, weight))});
  }
  return loads;
}

// Main parts go by formula, supplementary parts by pen.
std::vector<planner::OpenPart> openParts(const Rows& rows) {
  const Rows::Column fpdid = rows.column("fpdid"), formula = rows.column("ptid"), pen = rows.column("barid"),
                     shift = rows.column("times"), weight = rows.column("weight");
  std::vector<planner::OpenPart> parts;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    parts.push_back({integerOf(rows.at(r, fpdid)), textOf(rows.at(r, formula)), textOf(rows.at(r, pen)),
                     textOf(rows.at(r, fpdid)), integerOf(rows.at(r, shift)), centsOf(rows.at(r, weight))});
  }
  return parts;
}

// The lines of a phase, many to a statement, in the order the loads took
// them. Loads and parts are the rows they were read from; the lines of
// supplementary parts have no pen name.
Step insertLines(db::Session& session, const Rows& loads, const Rows& parts, bool mainParts,
                 const std::vector<planner::LoadLines>& taken) {
  const Rows::Column pastureid = loads.column("pastureid"), id = loads.column("id"), sort = loads.column("sort"),
                     tmrid = loads.column("tmrid"), tmrname = loads.column("tmrname"),
                     barname = mainParts ? parts.column("barname") : Rows::Column{},
                     background = parts.column("background");
  const db::Value noName = std::string{};
  std::vector<db::Value> params;
  std::size_t count = 0;
  const auto flush = [&]() -> Step {
    if (count == 0) return {};
    auto done =
        exec(session, "autogeneration-error-6 ", manyRows(insertLinesHead, count, lineRow, insertLinesTail), params);
    params.clear();
    count = 0;
    return done;
  };
  for (const planner::LoadLines& load : taken) {
    const std::size_t l = load.load;
    for (const planner::Line& line : load.lines) {
      params.insert(params.end(), {loads.at(l, pastureid), loads.at(l, id), line.pen,
                                   mainParts ? parts.at(line.part, barname) : noName, line.penDetail, line.type,
                                   weightText(line.weight), loads.at(l, sort), loads.at(l, tmrid), loads.at(l, tmrname),
                                   int64_t{0}, int64_t{0}, parts.at(line.part, background), weightText(line.added)});
      if (++count == rowsPerStatement) {
        if (auto done = flush(); !done) return done;
      }
    }
  }
  return flush();
}

// What the phase's lines add to the pen details' used amounts of `part`, a
// few statements for the phase. Generation only adds, so a pen detail
// served by several loads takes their sum at once.
Step addUsedAmounts(db::Session& session, int64_t part, const std::vector<planner::LoadLines>& taken,
                    const db::Value& pasture) {
  std::vector<std::string> order;
  std::unordered_map<std::string, Cents> added;
  for (const planner::LoadLines& load : taken) {
    for (const planner::UsedAmount& used : load.used) {
      auto [entry, isNew] = added.try_emplace(used.penDetail, 0);
      if (isNew) order.push_back(used.penDetail);
      entry->second += used.weight;
    }
  }
  const std::string sql = addUsedAmountsSql(part);
  for (std::size_t first = 0; first < order.size(); first += rowsPerStatement) {
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = first; i < std::min(order.size(), first + rowsPerStatement); ++i) {
      rows.push_back({order[i], weightText(added[order[i]])});
    }
    if (auto done = exec(session, "autogeneration-error-5 ", sql, std::vector<db::Value>{rows.dump(), pasture});
        !done) {
      return done;
    }
  }
  return {};
}

// A phase's lines, then its used amounts.
Step writePhase(db::Session& session, const Rows& loads, const Rows& parts, bool mainParts,
                const std::vector<planner::LoadLines>& taken, const db::Value& pasture) {
  if (auto written = insertLines(session, loads, parts, mainParts, taken); !written) return written;
  return addUsedAmounts(session, mainParts ? 1 : 0, taken, pasture);
}

// The lines the pasture's loads hold before the phases write theirs.
std::expected<std::vector<planner::HeldLine>, Failure> heldLines(db::Session& session, const db::Value& pasture) {
  auto rows = read(session, "autogeneration-error-11 ", heldLinesSql, {pasture});
  if (!rows) return std::unexpected(rows.error());
  const Rows::Column load = rows->column("lppid"), pen = rows->column("barid");
  std::vector<planner::HeldLine> held;
  held.reserve(rows->size());
  for (std::size_t r = 0; r < rows->size(); ++r) {
    held.push_back({integerOf(rows->at(r, load)), textOf(rows->at(r, pen))});
  }
  return held;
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
  auto held = heldLines(session, pasture);
  if (!held) return std::unexpected(held.error());

  std::vector<planner::OpenLoad> loads = openLoads(*loadRows);
  const auto mains = planner::spreadMainParts(loads, openParts(*mainRows));
  if (auto written = writePhase(session, *loadRows, *mainRows, true, mains, pasture); !written) return written;

  if (full) {
    if (auto done = exec(session, "autogeneration-error-10 ", selectAllSql, std::vector{pasture}); !done) return done;
  }
  auto supRows = read(session, "autogeneration-error-11 ", openSupplementaryPartsSql, {pasture});
  if (!supRows) return std::unexpected(supRows.error());
  if (supRows->size() == 0) return {};
  // A top-up goes only to a pen its group's lines feed already, so it adds
  // no pen to any group: the pens are those of the lines held before and
  // those the main parts just took.
  const planner::ServedPens pens = planner::servedPens(loads, *held, mains);
  const auto sups = planner::spreadSupplementaryParts(loads, openParts(*supRows), pens);
  return writePhase(session, *loadRows, *supRows, false, sups, pasture);
}

// Runs its own transactions: one per stage.
Result generate(Request& r) {
  const db::Value pasture = endpoint::readText(r.body, "pastureid");
  const bool full = endpoint::readInteger(r.body, "type") == 1;

  // One generation per pasture at a time, across every server and database node.
  db::NamedLease lease(r.ctx.pool, "tmrd.autogeneration." + std::get<std::string>(pasture),
                       r.ctx.settings.server.LeaseTime);
  auto taken = lease.take(r.ctx.settings.server.PlanLockWait);
  if (!taken) return std::unexpected(Failure::database(taken.error(), lockTag));
  if (!*taken) return std::unexpected(Failure::validation(busyText, lockTag));  // answered with the text

  // Each stage is one transaction, run again from its start when it loses to
  // another pasture's generation (a deadlock or a lock wait, or a commit that
  // lost on a cluster): its input is all in the database, and the lease lives
  // in a row of its own, not on the stage's connection. Read committed keeps
  // the pastures' locks apart.
  // The new loads are written together: a failure leaves none of them.
  auto created = endpoint::transaction(
      r.session, "autogeneration loads", [&] { return createLoads(r.ctx, r.session, pasture); },
      db::Isolation::ReadCommitted);
  if (!created) return std::unexpected(created.error());
  // A lease lost meanwhile (its renewals failed past its time to live) may
  // have let another generation of the pasture start: this one stops.
  if (!lease.held()) return std::unexpected(Failure::validation(busyText, lockTag));
  auto distributed =
      endpoint::transaction(r.session, "autogeneration lines", [&] { return distribute(r.session, full, pasture); },
                            db::Isolation::ReadCommitted, {.tag = "autogeneration-error-11 "});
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
