// Automatic generation of the standing plan: loads for each formula's open
// demand per shift, then the pens' open parts spread over the loads as lines.
//
// Formulas, mixers, loads and pen details are walked in ascending id, their
// order of creation. Weights are exact hundredths in memory (see Cents), so a
// load filled to the kilogram leaves no crumb of free capacity behind.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/context.hpp"
#include "db/named_lock.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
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
    "JOIN (SELECT DISTINCT pastureid, ftid FROM feedp) fp ON fp.ftid = fpd.ptid AND fp.pastureid = fpd.pastureid INNER JOIN feedtemplet ft ON "
    "ft.id = fp.ftid AND ft.pastureid = fpd.pastureid WHERE fpd.pastureid = ? AND "
    "fpd.ptuse < ROUND((1-fpd.ptsrate)*fpd.weight,2) AND fpd.ptid > 0 GROUP BY fpd.id, fpd.times) t1 "
    "LEFT JOIN "
    "(SELECT t1.id, t1.temid AS temid, t1.times, sum(t1.weight) weight, TRIM(t1.pastureid) pastureid, "
    "TRIM(t1.ptid) ptid, TRIM(t1.ptsid) ptsid, t1.cowcount FROM (SELECT fpd.id, ft.id AS temid, fpd.times, "
    "ROUND(fpd.ptsrate*fpd.weight,2)-fpd.ptsuse weight, TRIM(fpd.pastureid) pastureid, TRIM(fpd.ptid) ptid, "
    "TRIM(fpd.ptsid) ptsid, cowcount FROM fpdetail fpd JOIN (SELECT DISTINCT pastureid, ptsfid, ftid FROM feedp) fp ON fp.ptsfid = fpd.ptsid AND "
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
    "JOIN (SELECT DISTINCT pastureid, ftid FROM feedp) fp ON fp.ftid = fpd.ptid AND fp.pastureid = fpd.pastureid INNER JOIN feedtemplet ft ON ft.id = fp.ftid AND "
    "ft.pastureid = fpd.pastureid WHERE fpd.pastureid = ? AND ptuse < ROUND((1-fpd.ptsrate)*fpd.weight,2) "
    "GROUP BY fpd.id, fpd.times";
constexpr const char* selectAllSql = "update lpplan set sel = 1 where pastureid = ?";
constexpr const char* openSupplementaryPartsSql =
    "SELECT ft.tcolor background, fpd.id AS fpdid, fpd.barid, ft.id AS temid, fpd.times, "
    "ROUND(fpd.ptsrate*fpd.weight,2)-fpd.ptsuse weight, TRIM(fpd.pastureid) pastureid, TRIM(fpd.ptid) ptid, "
    "TRIM(fpd.ptsid) ptsid, cowcount FROM fpdetail fpd INNER JOIN (SELECT DISTINCT pastureid, ptsfid, ftid FROM feedp) fp ON fp.ptsfid = fpd.ptsid INNER JOIN "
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

// Rows sorted by an id column, keeping the database's order among equals.
template <class T>
void sortById(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.order < b.order; });
}

const char* shiftLabel(int64_t shift) {
  switch (shift) {
    case 1: return "第一班";
    case 2: return "第二班";
    case 3: return "第三班";
    case 4: return "第四班";
    default: return "";
  }
}

// ---- stage 1: loads -------------------------------------------------------------
struct Formula {
  int64_t order;
  std::string id, name;
};
struct Mixer {
  int64_t order;
  std::string id, name;
  Cents capacity;
};
struct ExistingLoad {
  int64_t times;
  std::string ftid;
  Cents free;
};
struct Demand {
  int64_t times;
  std::string temid, ptid, ptsid;
  Cents weight;
};

// Creates the loads the open demand needs, in the request's session; the
// caller commits them together.
Step createLoads(core::AppContext& ctx, db::Session& session, const db::Value& pasture) {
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

  std::vector<Formula> formulas;
  for (std::size_t r = 0; r < formulaRows->size(); ++r) {
    const db::Value& id = formulaRows->at(r, "id");
    formulas.push_back({integerOf(id), textOf(id), textOf(formulaRows->at(r, "tname"))});
  }
  sortById(formulas);
  std::vector<Mixer> mixers;
  for (std::size_t r = 0; r < mixerRows->size(); ++r) {
    const db::Value& id = mixerRows->at(r, "id");
    mixers.push_back({integerOf(id), textOf(id), textOf(mixerRows->at(r, "tname")),
                      centsOf(mixerRows->at(r, "maxstirfeed"))});
  }
  sortById(mixers);
  const int64_t shifts = shiftRows->size() == 0 ? 0 : integerOf(shiftRows->at(0, "inforvalue"));
  std::vector<ExistingLoad> existing;
  for (std::size_t r = 0; r < loadRows->size(); ++r) {
    existing.push_back({integerOf(loadRows->at(r, "times")), textOf(loadRows->at(r, "ftid")),
                        centsOf(loadRows->at(r, "maxweight")) - centsOf(loadRows->at(r, "lweight"))});
  }
  std::vector<Demand> demands;
  for (std::size_t r = 0; r < demandRows->size(); ++r) {
    Demand d{integerOf(demandRows->at(r, "times")), textOf(demandRows->at(r, "temid")),
             textOf(demandRows->at(r, "ptid")), textOf(demandRows->at(r, "ptsid")),
             centsOf(demandRows->at(r, "weight"))};
    // What the shift's existing loads of the formula can still take is not
    // needed again; an over-full load adds to the demand.
    for (const ExistingLoad& l : existing) {
      if ((l.ftid == d.ptid || l.ftid == d.ptsid) && l.times == d.times) d.weight -= l.free;
    }
    demands.push_back(std::move(d));
  }
  const bool anyCapacity = std::any_of(mixers.begin(), mixers.end(), [](const Mixer& m) { return m.capacity > 0; });

  for (int64_t shift = 1; shift <= shifts; ++shift) {
    auto counted = read(session, "getLpplanCount-error ", loadCountSql, {shift, pasture});
    if (!counted) return std::unexpected(counted.error());
    int64_t count = counted->size() ? integerOf(counted->at(0, "count(*)")) : 0;
    for (const Formula& f : formulas) {
      for (Demand& d : demands) {
        if (d.temid != f.id || d.times != shift) continue;
        while (d.weight > 0 && anyCapacity) {
          for (const Mixer& m : mixers) {
            if (m.capacity > 0) {
              const std::vector<db::Value> load{
                  ctx.newId(), m.name, m.id, ++count, int64_t{1}, shift, f.name, d.ptid, weightText(m.capacity),
                  int64_t{0}, int64_t{0}, pasture, f.name + shiftLabel(shift), int64_t{0}, std::string{}};
              if (auto added = exec(session, "addLpplan-error ", insertLoadSql, load); !added) return added;
              d.weight -= m.capacity;
            }
            if (d.weight <= 0) break;
          }
        }
      }
    }
  }
  return {};
}

// ---- stage 2: lines ---------------------------------------------------------------
struct OpenLoad {
  int64_t order;
  db::Value pastureid, id, sort, tmrid, tmrname;
  std::string ftid;
  int64_t times;
  Cents maxweight, lweight;
  bool full() const { return maxweight <= lweight; }
  Cents free() const { return maxweight - lweight; }
};
struct OpenPart {
  int64_t order;
  std::string ptid, barid, fpdid;
  db::Value barname, background;
  int64_t fttype, times;
  Cents weight;
};
struct Line {
  int64_t fttype;
  std::string fpdid, barid;
  db::Value barname, background;
  Cents lweight, lweighthis;
};
struct Addition {
  std::string fpdid;
  int64_t fttype;
  Cents weight;
};

// The lines and used-amount additions of one load, merged as they grow.
class LoadWork {
 public:
  void add(const OpenPart& part, int64_t fttype, const db::Value& barname, Cents x) {
    auto addition = std::find_if(additions_.begin(), additions_.end(),
                                 [&](const Addition& a) { return a.fpdid == part.fpdid; });
    if (addition != additions_.end()) addition->weight += x;
    else additions_.push_back({part.fpdid, fttype, x});
    auto line = std::find_if(lines_.begin(), lines_.end(),
                             [&](const Line& l) { return l.fttype == fttype && l.fpdid == part.fpdid; });
    if (line != lines_.end()) {
      line->lweight += x;
      line->lweighthis = x;
    } else {
      lines_.push_back({fttype, part.fpdid, part.barid, barname, part.background, x, x});
    }
  }

  // Lines first, then used amounts, each in list order.
  Step write(db::Session& session, const OpenLoad& load, const db::Value& pasture) const {
    if (!lines_.empty()) {
      std::vector<db::Value> params;
      params.reserve(lines_.size() * 14);
      for (const Line& l : lines_) {
        params.insert(params.end(), {load.pastureid, load.id, l.barid, l.barname, l.fpdid, l.fttype,
                                     weightText(l.lweight), load.sort, load.tmrid, load.tmrname, int64_t{0},
                                     int64_t{0}, l.background, weightText(l.lweighthis)});
      }
      if (auto done = exec(session, "autogeneration-error-6 ", insertOrAddLinesSql(lines_.size()), params); !done) {
        return done;
      }
    }
    for (const Addition& a : additions_) {
      if (auto done = addUsedAmount(session, standingPlan, a.fttype, a.weight, pasture, a.fpdid); !done) {
        return std::unexpected(Failure::database(done.error(), "autogeneration-error-5 "));
      }
    }
    return {};
  }

 private:
  std::vector<Line> lines_;
  std::vector<Addition> additions_;
};

Step distribute(db::Session& session, bool full, const db::Value& pasture) {
  if (full) {
    if (auto done = exec(session, "autogeneration-error-1 ", deleteLinesSql, std::vector{pasture}); !done) return done;
    if (auto done = exec(session, "autogeneration-error-2 ", resetUsedSql, std::vector{pasture}); !done) return done;
  }
  auto loadRows = read(session, "autogeneration-error-3 ", openLoadsSql, {pasture, pasture});
  if (!loadRows) return std::unexpected(loadRows.error());
  auto partRows = read(session, "autogeneration-error-4 ", openMainPartsSql, {pasture});
  if (!partRows) return std::unexpected(partRows.error());

  std::vector<OpenLoad> loads;
  for (std::size_t r = 0; r < loadRows->size(); ++r) {
    const Rows& rows = *loadRows;
    loads.push_back({integerOf(rows.at(r, "id")), rows.at(r, "pastureid"), rows.at(r, "id"), rows.at(r, "sort"),
                     rows.at(r, "tmrid"), rows.at(r, "tmrname"), textOf(rows.at(r, "ftid")),
                     integerOf(rows.at(r, "times")), centsOf(rows.at(r, "maxweight")), centsOf(rows.at(r, "lweight"))});
  }
  sortById(loads);
  std::vector<OpenPart> mains;
  for (std::size_t r = 0; r < partRows->size(); ++r) {
    const Rows& rows = *partRows;
    mains.push_back({integerOf(rows.at(r, "fpdid")), textOf(rows.at(r, "ptid")), textOf(rows.at(r, "barid")),
                     textOf(rows.at(r, "fpdid")), rows.at(r, "barname"), rows.at(r, "background"),
                     integerOf(rows.at(r, "fttypeid")), integerOf(rows.at(r, "times")),
                     centsOf(rows.at(r, "weight"))});
  }
  sortById(mains);
  // The main parts each load may serve: those of its formula and shift.
  std::map<std::pair<std::string, int64_t>, std::vector<OpenPart*>> mainsByFormula;
  for (OpenPart& p : mains) mainsByFormula[{p.ptid, p.times}].push_back(&p);

  for (OpenLoad& load : loads) {
    LoadWork work;
    auto candidates = mainsByFormula.find({load.ftid, load.times});
    if (candidates == mainsByFormula.end()) continue;
    for (OpenPart* p : candidates->second) {
      if (load.full() || p->weight <= 0) continue;
      const Cents x = std::min(p->weight, load.free());
      load.lweight += x;
      p->weight -= x;
      work.add(*p, p->fttype, p->barname, x);
    }
    if (auto written = work.write(session, load, pasture); !written) return written;
  }

  if (full) {
    if (auto done = exec(session, "autogeneration-error-10 ", selectAllSql, std::vector{pasture}); !done) return done;
  }
  auto supRows = read(session, "autogeneration-error-11 ", openSupplementaryPartsSql, {pasture});
  if (!supRows) return std::unexpected(supRows.error());
  if (supRows->size() == 0) return {};
  std::vector<OpenPart> sups;
  for (std::size_t r = 0; r < supRows->size(); ++r) {
    const Rows& rows = *supRows;
    sups.push_back({integerOf(rows.at(r, "fpdid")), textOf(rows.at(r, "ptid")), textOf(rows.at(r, "barid")),
                    textOf(rows.at(r, "fpdid")), db::Value{}, rows.at(r, "background"), 0,
                    integerOf(rows.at(r, "times")), centsOf(rows.at(r, "weight"))});
  }
  sortById(sups);

  for (OpenLoad& load : loads) {
    if (load.full()) continue;
    // The pens already served by the loads of this formula and shift.
    std::string ids;
    for (const OpenLoad& other : loads) {
      if (other.ftid != load.ftid || other.times != load.times) continue;
      if (!ids.empty()) ids += ',';
      ids += std::to_string(integerOf(other.id));
    }
    auto servedRows = read(session, "autogeneration-error-11 ",
                           ("SELECT barid FROM lpplandtl1 WHERE lppid in (" + ids + ")").c_str(), {});
    if (!servedRows) return std::unexpected(servedRows.error());
    std::unordered_set<std::string> served;
    for (std::size_t r = 0; r < servedRows->size(); ++r) served.insert(textOf(servedRows->at(r, "barid")));

    LoadWork work;
    for (OpenPart& s : sups) {
      if (s.times != load.times || !served.contains(s.barid) || s.weight <= 0) continue;
      if (load.full()) break;  // a full load takes nothing more: no empty lines
      const Cents x = std::min(s.weight, load.free());
      load.lweight += x;
      s.weight -= x;
      work.add(s, 0, std::string{}, x);
    }
    if (auto written = work.write(session, load, pasture); !written) return written;
  }
  return {};
}

}  // namespace

// Runs its own transactions: one per stage.
Result Autogeneration(Request& r) {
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
  auto created = endpoint::transaction(
      r.session, "autogeneration loads", [&] { return createLoads(r.ctx, r.session, pasture); },
      db::Isolation::ReadCommitted, {.runAgain = false});
  if (!created) return std::unexpected(created.error());
  auto distributed = endpoint::transaction(
      r.session, "autogeneration lines", [&] { return distribute(r.session, full, pasture); },
      db::Isolation::ReadCommitted, {.runAgain = false, .tag = "autogeneration-error-11 "});
  if (!distributed) return std::unexpected(distributed.error());
  return Envelope{200, http::e::SUCCESS, true};
}

}  // namespace plans
