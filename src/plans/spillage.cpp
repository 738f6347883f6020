// The drop-plan view: formulas with their open pen demand, loads with their lines.
#include <optional>
#include <unordered_map>

#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
#include "plans/plans.hpp"
#include "shapes/rows.hpp"

namespace plans {

using endpoint::EnvelopeText;
using endpoint::Failure;
using endpoint::Request;
using endpoint::Result;

namespace {

// The statements of one plan; "%F" stands for the optional formula filter.
struct ViewSql {
  // A UNION of main formulas (isfill 0) and fill formulas (isfill 1). "%F" stands in both halves,
  // so one filter text has to suit both.
  const char* formulas;
  // What is still open per pen detail, again a UNION with a fill half and a main half. It is run
  // as it stands, without any placeholder.
  const char* penDetails;
  // "%T" stands after every other parameter mark, so the optional shift condition can take its
  // value from the end of the parameter list.
  const char* loads;
  // A std::string, as the standing view joins it at start-up from the shared lineColumns text and
  // its own tail.
  std::string lines;
  // Picks the parameter lists, which must match the order of the question marks: the dated
  // statements also take a date. Change a statement and its list together.
  bool daily;
};

// Reads the undated plan tables. A pen detail's weight is split by ptsrate, and a part is listed
// only while its use is below its share. With weight 1000, ptsrate 0.2, ptsuse 50 and ptuse 800,
// the fill half gives 200 - 50 = 150, while the main half gives no row, as 800 < 800 fails. Fill
// formulas are listed only where the pasture's isEnableSupplyFeed option is 1.
const ViewSql standingView{
    "SELECT trim(feedp.pastureid) pastureid, barname, trim(barid) barid, trim(ftid) arrid, 1 as type, ? as times, "
    "ft.tname ftname, ft.tcolor background, 0 isfill FROM feedp INNER JOIN feedtemplet ft ON ft.id = feedp.ftid AND "
    "ft.pastureid = ? WHERE feedp.pastureid = ? %F GROUP BY feedp.ftid UNION SELECT trim(feedp.pastureid) "
    "pastureid, barname, barid, trim(ptsfid) arrid, 0 as type, ? as times, ft.tname ptsfname, ft.tcolor background, "
    "1 isfill FROM feedp INNER JOIN feedtemplet ft ON ft.id = feedp.ptsfid AND ft.pastureid = ? WHERE "
    "feedp.pastureid = ? %F AND (SELECT inforvalue FROM sysopt WHERE sysopt.pastureid = feedp.pastureid AND "
    "sysopt.inforname = 'isEnableSupplyFeed') = 1 GROUP BY feedp.ptsfid",

    "SELECT TRIM(id) id, times, tratio, ROUND(ptsrate*weight,2)-ptsuse weight, TRIM(barid) barid, TRIM(pastureid) "
    "pastureid, TRIM(ptid) ptid, TRIM(ptsid) ptsid, (select bname from bar where pastureid = fpdetail.pastureid and "
    "id = fpdetail.barid) barname, 0 AS fttype, cowcount, ccountradio, 1 isfill FROM fpdetail WHERE "
    "fpdetail.pastureid = ? AND times = ? AND ptsuse < ROUND(ptsrate*weight,2) UNION SELECT TRIM(id) id, times, "
    "tratio, ROUND((1-ptsrate)*weight,2)-ptuse weight, TRIM(barid) barid, TRIM(pastureid) pastureid, TRIM(ptid) "
    "ptid, TRIM(ptsid) ptsid, (select bname from bar where pastureid = fpdetail.pastureid and id = fpdetail.barid) "
    "barname, 1 AS fttype, cowcount, ccountradio, 0 isfill FROM fpdetail WHERE fpdetail.pastureid = ? AND times = ? "
    "AND ptuse < ROUND((1-ptsrate)*weight,2) ORDER BY barid",

    // Each load's weight from its lines, summed in one pass over the pasture's lines (a sum per
    // load could scan them all for every load).
    "SELECT ifnull((select eqcode from tmr where pastureid = lpplan.pastureid and id = lpplan.tmrid), "
    "lpplan.tmrname) tmrname, trim(tmrid) tmrid, sort, sel, CASE times WHEN 1 THEN '第一班' WHEN 2 THEN '第二班' "
    "WHEN 3 THEN '第三班' WHEN 4 THEN '第四班' END timesstr, issplit, times, display, begintime, (select tname from "
    "feedtemplet where pastureid = lpplan.pastureid and id = lpplan.ftid) ftname, sumcowcount, "
    "IFNULL(round(loaded.sumweight, 2), 0) sumweight, ifnull((select maxstirfeed from tmr where "
    "pastureid = lpplan.pastureid and id = lpplan.tmrid), 100000) maxweight, TRIM(ftid) ftid, TRIM(id) id, "
    "TRIM(id) lppid, TRIM(pastureid) pastureid FROM lpplan LEFT JOIN (SELECT lpplandtl1.lppid, "
    "SUM(lpplandtl1.lweight) sumweight FROM lpplandtl1 INNER JOIN fpdetail ON lpplandtl1.fpdid = fpdetail.id AND "
    "lpplandtl1.pastureid = fpdetail.pastureid WHERE lpplandtl1.pastureid = ? GROUP BY lpplandtl1.lppid) loaded ON "
    "loaded.lppid = lpplan.id WHERE pastureid = ? AND times <= (SELECT "
    "sysopt.inforvalue FROM sysopt WHERE sysopt.pastureid = lpplan.pastureid AND sysopt.inforname = 'times') "
    "%T ORDER BY times, lpplan.sort",

    std::string(lineColumns) +
        "lpplandtl1 INNER JOIN fpdetail ON lpplandtl1.fpdid = fpdetail.id AND lpplandtl1.pastureid = "
        "fpdetail.pastureid WHERE lpplandtl1.pastureid = ? AND lpplandtl1.lweight > 0 %T ORDER BY lpplandtl1.sort",
    false,
};

// Reads the dated tables, mostly under the aliases of the standing ones, and ties each to one
// date. Two differences matter to the code below: the pen details select no fttype, so formulaList
// adds it, and the lines statement has no "%T", so it reads the whole day whatever shift is asked
// for.
const ViewSql dayView{
    "SELECT TRIM(feedp.pastureid) pastureid, feedp.barname, TRIM(feedp.barid) barid, TRIM(ft.id) arrid, 1 AS type, "
    "? AS times, ft.tname ftname, ft.tcolor background, CAST(feedp.date AS CHAR) date, 0 isfill FROM feedpdate feedp "
    "INNER JOIN "
    "fpdetaildate fpd ON fpd.date = feedp.date AND fpd.barid = feedp.barid AND fpd.pastureid = feedp.pastureid "
    "INNER JOIN feedtemplet ft ON ft.id = fpd.ptid AND ft.pastureid = feedp.pastureid WHERE feedp.pastureid = ? AND "
    "feedp.date = ? %F GROUP BY fpd.ptid UNION SELECT TRIM(feedp.pastureid) pastureid, feedp.barname, feedp.barid, "
    "TRIM(ft.id) arrid, 0 AS type, ? AS times, ft.tname ptsfname, ft.tcolor background, CAST(feedp.date AS CHAR) date, "
    "1 isfill FROM "
    "feedpdate feedp INNER JOIN fpdetaildate fpd ON fpd.date = feedp.date AND fpd.barid = feedp.barid AND "
    "fpd.pastureid = feedp.pastureid INNER JOIN feedtemplet ft ON ft.id = fpd.ptsid AND ft.pastureid = "
    "feedp.pastureid WHERE feedp.pastureid = ? AND feedp.date = ? %F AND (SELECT inforvalue FROM sysopt WHERE "
    "sysopt.pastureid = feedp.pastureid AND sysopt.inforname = 'isEnableSupplyFeed') = 1 GROUP BY fpd.ptsid",

    "SELECT TRIM(id) id, times, tratio, ROUND(ptsrate*weight,2)-ptsuse weight, TRIM(barid) barid, TRIM(pastureid) "
    "pastureid, TRIM(ptid) ptid, TRIM(ptsid) ptsid, (select bname from bar where pastureid = fpdetail.pastureid and "
    "id = fpdetail.barid) barname, cowcount, ccountradio, 1 isfill FROM fpdetaildate fpdetail WHERE "
    "fpdetail.pastureid = ? AND times = ? AND fpdetail.date = ? AND ptsuse < ROUND(ptsrate*weight,2) UNION SELECT "
    "TRIM(id) id, times, tratio, ROUND((1-ptsrate)*weight,2)-ptuse weight, TRIM(barid) barid, TRIM(pastureid) "
    "pastureid, TRIM(ptid) ptid, TRIM(ptsid) ptsid, (select bname from bar where pastureid = fpdetail.pastureid and "
    "id = fpdetail.barid) barname, cowcount, ccountradio, 0 isfill FROM fpdetaildate fpdetail WHERE "
    "fpdetail.pastureid = ? AND times = ? AND fpdetail.date = ? AND ptuse < ROUND((1-ptsrate)*weight,2) ORDER BY "
    "barid",

    "SELECT CAST(lpplan.date AS CHAR) date, lpplan.tmrname tmrname, trim(lpplan.tmrid) tmrid, lpplan.sort, lpplan.sel, "
    "CASE "
    "lpplan.times WHEN 1 THEN '第一班' WHEN 2 THEN '第二班' WHEN 3 THEN '第三班' WHEN 4 THEN '第四班' END timesstr, "
    "issplit, lpplan.times, display, begintime, (select tname from feedtemplet where pastureid = lpplan.pastureid "
    "and id = lpplan.ftid) ftname, sumcowcount, IFNULL(round((SELECT SUM(lpplandtl1.lweight) FROM lpplandtl1date "
    "lpplandtl1 WHERE lpplandtl1.lppid = lpplan.id AND lpplandtl1.date = ?), 2), 0) sumweight, maxweight, "
    "TRIM(ftid) ftid, TRIM(lpplan.id) id, TRIM(lpplan.id) lppid, TRIM(lpplan.pastureid) pastureid, "
    "ifnull(dpl.havebutton, 0) AS havebutton FROM lpplandate lpplan LEFT JOIN downloadedplan dpl ON dpl.pid = "
    "lpplan.id AND DATE_FORMAT(dpl.mydate, '%Y-%m-%e') = lpplan.date WHERE lpplan.pastureid = ? AND lpplan.date = ? "
    "AND lpplan.times <= (SELECT sysopt.inforvalue FROM sysopt WHERE sysopt.pastureid = lpplan.pastureid AND "
    "sysopt.inforname = 'times') %T ORDER BY times, lpplan.sort",

    "SELECT trim(lpplandtl1.lppid) lppid, lweight, lpplandtl1.lweight weight, lpplandtl1.sort, (select bname from "
    "bar where pastureid = lpplandtl1.pastureid and id = lpplandtl1.barid) barname, TRIM(lpplandtl1.fpdid) fpdid, "
    "TRIM(lpplandtl1.barid) barid, TRIM(lpplandtl1.id) id, TRIM(lpplandtl1.pastureid) pastureid, "
    "lpplandtl1.background, lpplandtl1.fttype, trim(lpplandtl1.tmrid) tmrid, ifnull((select eqcode from tmr where "
    "pastureid = lpplandtl1.pastureid and id = lpplandtl1.tmrid), lpplandtl1.tmrname) tmrname, ifnull((select "
    "tcolor from tmr where pastureid = lpplandtl1.pastureid and id = lpplandtl1.tmrid), '#ccc') tbackground, "
    "fpdetail.ptid, fpdetail.ptsid, fpdetail.times, fpdetail.cowcount, fpdetail.ccountradio FROM lpplandtl1date "
    "lpplandtl1 INNER JOIN fpdetaildate fpdetail ON lpplandtl1.fpdid = fpdetail.id AND lpplandtl1.pastureid = "
    "fpdetail.pastureid AND lpplandtl1.date = fpdetail.date WHERE lpplandtl1.pastureid = ? AND lpplandtl1.date = ? "
    "AND lpplandtl1.lweight > 0 ORDER BY lpplandtl1.sort",
    true,
};

// The statement with its placeholder replaced (only by our own fixed texts).
std::string withPart(std::string sql, std::string_view mark, const std::string& part) {
  // The search goes on behind the inserted text, so a part that held the mark itself would not be
  // replaced again and the loop ends. An empty part just removes the mark.
  for (std::size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + part.size())) {
    sql.replace(at, mark.size(), part);
  }
  return sql;
}

// Filled by position in spillage, so the order of the members must stay in step with the
// initializer there.
struct ViewRequest {
  db::Value pastureid;
  // In the load list times 0 means all shifts, and ftid 0 means all formulas. The value of refresh
  // picks the parts of the answer: 0 both, 1 the loads, 2 the formulas.
  int64_t times, ftid, refresh;
  db::Value date;
};

// Reads a whole result into memory, which suits the formulas, pen details and loads. The lines go
// through a LineSink instead. The tag is numbered by statement, so a failure tells which one
// broke.
std::expected<db::ResultSet, Failure> run(db::Session& own, const char* tag, const std::string& sql,
                                          const std::vector<db::Value>& params) {
  auto rs = own.query(sql, params, db::Delivery::Typed);
  if (!rs) return std::unexpected(Failure::database(rs.error(), tag));
  return std::move(*rs);
}

// Formulas in use, each with the open parts of its pen details under "arrList".
std::expected<nlohmann::json, Failure> formulaList(db::Session& own, const ViewSql& view, const ViewRequest& r) {
  // Put in as text rather than bound, so the parameter lists stay the same with and without it.
  // ftid is an integer, so 12 gives " and ft.id = 12 ". Both halves of the UNION name the formula
  // table ft.
  const std::string filter = r.ftid != 0 ? " and ft.id = " + std::to_string(r.ftid) + " " : "";
  // Three values for each half of the UNION: the shift shown as times, the pasture of the formula
  // and the pasture of the pens.
  std::vector<db::Value> formulaParams{r.times, r.pastureid, r.pastureid, r.times, r.pastureid, r.pastureid};
  if (view.daily) {
    // The dated halves join the formula's pasture to the pen's, so they need the pasture once and
    // take the date as their third value.
    formulaParams = {r.times, r.pastureid, r.date, r.times, r.pastureid, r.date};
  }
  auto formulas = run(own, "GetSpillage-error-1: ", withPart(view.formulas, "%F", filter), formulaParams);
  if (!formulas) return std::unexpected(formulas.error());
  // Also one group per half. The shift is compared exactly here, so times 0 does not widen this
  // statement to all shifts.
  std::vector<db::Value> detailParams{r.pastureid, r.times, r.pastureid, r.times};
  if (view.daily) detailParams = {r.pastureid, r.times, r.date, r.pastureid, r.times, r.date};
  auto details = run(own, "GetSpillage-error-2: ", view.penDetails, detailParams);
  if (!details) return std::unexpected(details.error());

  nlohmann::json detailRows = rowObjects(*details);
  nlohmann::json list = rowObjects(*formulas);
  // Without formulas the answer is null. Without open pen details the formulas are returned as
  // they are, none with an "arrList".
  if (list.is_null() || detailRows.is_null()) return list;
  for (nlohmann::json& formula : list) {
    nlohmann::json attached = nlohmann::json::array();
    for (const nlohmann::json& detail : detailRows) {
      // Indexing a const json object needs the key to be there, so the member is looked for first.
      // A detail with neither id is skipped.
      const char* key = detail.contains("ptid") ? "ptid" : detail.contains("ptsid") ? "ptsid" : nullptr;
      // The id alone does not tell the parts apart: one pen detail can give both a fill row and a
      // main row with the same ids. Comparing isfill keeps each under a formula of its own kind.
      if (!key || detail[key] != formula.value("arrid", nlohmann::json()) ||
          detail.value("isfill", nlohmann::json()) != formula.value("isfill", nlohmann::json())) {
        continue;
      }
      // Copied, since detailRows is walked again for the next formula and must stay unchanged.
      nlohmann::json copy = detail;
      copy["background"] = formula.value("background", nlohmann::json());
      // A formula without a colour leaves the member out instead of sending a null.
      if (copy["background"].is_null()) copy.erase("background");
      if (view.daily) copy["fttype"] = formula.value("type", nlohmann::json());
      attached.push_back(std::move(copy));
    }
    // A formula with nothing open gets no "arrList" at all, unlike a load, which gets an empty
    // one.
    if (!attached.empty()) formula["arrList"] = std::move(attached);
  }
  return list;
}

// Lines written as JSON text as they are read (all values as text), each
// onto the list of its load; lines of no listed load are dropped.
class LineSink : public db::RowSink {
 public:
  // Keeps a reference only, so the map must be filled before the lines are read and must outlive
  // the sink.
  explicit LineSink(const std::unordered_map<std::string, std::size_t>& loadByLppid) : loadByLppid_(loadByLppid) {}
  void columns(const std::vector<db::Column>& columns) override {
    writer_.columns(columns);
    lppid_ = shapes::columnIndex(columns, "lppid");
  }
  std::expected<void, db::Error> row(const db::Row& line) override {
    // An empty return is success: the line is passed over and reading goes on.
    if (!lppid_ || db::isNull(line[*lppid_])) return {};
    auto load = loadByLppid_.find(textOf(line[*lppid_]));
    if (load == loadByLppid_.end()) return {};
    // Grows only as far as the highest load met so far. If the first line belongs to load 4, the
    // list gets five entries, four of them still empty.
    if (linesOf_.size() <= load->second) linesOf_.resize(load->second + 1);
    std::string& text = linesOf_[load->second];
    if (!text.empty()) text += ',';
    writer_.write(text, line, true);
    return {};
  }
  // Per load, the text of its lines' array elements.
  const std::vector<std::string>& linesOf(std::size_t loads) {
    // Pads the list for loads at the end that had no line, so that every index below `loads` can
    // be read.
    linesOf_.resize(loads);
    return linesOf_;
  }

 private:
  const std::unordered_map<std::string, std::size_t>& loadByLppid_;
  shapes::RowObjectWriter writer_;
  // Empty until columns() has run, and afterwards too if the result has no lppid column; row()
  // then drops every line.
  std::optional<std::size_t> lppid_;
  // Indexed by the load's position in the load result, not by its id.
  std::vector<std::string> linesOf_;
};

// The load list written onto `out` as JSON text: each load with its visible
// lines under "arrList" (every line value as text); null when there are no
// loads. Written straight from the rows, into one buffer grown once: a large
// farm's plan holds many thousand lines. Gives the number of loads.
std::expected<std::size_t, Failure> writeLoadList(db::Session& own, const ViewSql& view, const ViewRequest& r,
                                                  std::string& out) {
  const bool oneShift = r.times != 0;
  std::vector<db::Value> loadParams{r.pastureid, r.pastureid};  // the lines' sums, the loads
  // The first date is for the weight sum in the select list, which comes before the WHERE clause
  // with the pasture and the second date.
  if (view.daily) loadParams = {r.date, r.pastureid, r.date};
  if (oneShift) loadParams.emplace_back(r.times);
  // The dated statement also joins downloadedplan, which has a times column of its own, so the
  // condition must name lpplan there.
  auto loads = run(own, "GetSpillage-error-3: ",
                   withPart(view.loads, "%T", oneShift ? (view.daily ? "AND lpplan.times = ?" : "AND times = ?") : ""),
                   loadParams);
  if (!loads) return std::unexpected(loads.error());

  std::unordered_map<std::string, std::size_t> loadByLppid;
  if (auto lppid = shapes::columnIndex(loads->columns, "lppid")) {
    for (std::size_t i = 0; i < loads->rows.size(); ++i) {
      // The text of the id leads to the row's position. If an id comes twice, emplace keeps the
      // first row, and the later one is written with an empty "arrList".
      if (!db::isNull(loads->rows[i][*lppid])) loadByLppid.emplace(textOf(loads->rows[i][*lppid]), i);
    }
  }
  std::vector<db::Value> lineParams{r.pastureid};
  // The day's lines cannot be narrowed by shift in SQL, so no shift is bound for them. Lines of
  // other shifts find no load in the map and are dropped by the sink.
  if (view.daily)
    lineParams.emplace_back(r.date);
  else if (oneShift)
    lineParams.emplace_back(r.times);
  LineSink lines(loadByLppid);
  // The sink builds the text while rows arrive, so the lines are never held as a full result set.
  // The loads must be read first, as the map decides where each line goes.
  if (auto read = own.query(withPart(view.lines, "%T", !view.daily && oneShift ? "AND times = ?" : ""), lineParams,
                            db::Delivery::Typed, lines);
      !read) {
    return std::unexpected(Failure::database(read.error(), "GetSpillage-error-4: "));
  }
  if (loads->rows.empty()) {
    out += "null";
    return 0;
  }
  const std::vector<std::string>& linesOf = lines.linesOf(loads->rows.size());
  std::size_t size = 0;
  for (const std::string& text : linesOf) size += text.size();
  // The line text is known exactly; 512 bytes per load and 256 on top are an estimate for the
  // rest. For 100 loads with 2,000,000 bytes of lines this reserves 2,051,456 beyond what `out`
  // holds. A low estimate costs a reallocation, not correctness.
  out.reserve(out.size() + size + loads->rows.size() * 512 + 256);

  shapes::RowObjectWriter loadWriter;
  loadWriter.columns(loads->columns);
  out += '[';
  // Declared outside the loop so that its storage is reused from load to load.
  std::string arrList;
  for (std::size_t i = 0; i < loads->rows.size(); ++i) {
    if (i) out += ',';
    // linesOf holds bare elements with commas between them, so the brackets are added here; a load
    // without lines becomes "[]".
    arrList.assign("[").append(linesOf[i]).append("]");
    loadWriter.write(out, loads->rows[i], false, "arrList", arrList);
  }
  out += ']';
  return loads->rows.size();
}

// Shared by both endpoints, with the view alone making the difference. The answer is built as text
// in one string, and a failure in any statement returns early and discards what was written so
// far.
Result spillage(Request& request, const ViewSql& view) {
  const nlohmann::json& parammaps = endpoint::memberOrEmpty(request.body, "parammaps");
  const ViewRequest r{endpoint::readInteger(parammaps, "pastureid"), endpoint::readInteger(parammaps, "times"),
                      endpoint::readInteger(parammaps, "ftid"), endpoint::readInteger(parammaps, "refresh"),
                      endpoint::readText(parammaps, "date")};

  // data: {"ftlist", "list", "total"}, in key order.
  std::string out = http::envelopeStart(200) + "{";
  if (r.refresh == 0 || r.refresh == 2) {
    auto formulas = formulaList(request.session, view, r);
    if (!formulas) return std::unexpected(formulas.error());
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw on them.
    out += "\"ftlist\":" + formulas->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (r.refresh == 0 || r.refresh == 1) {
    // The comma is needed only if "ftlist" was written before; with refresh 1 "list" is the first
    // member.
    if (r.refresh == 0) out += ',';
    out += "\"list\":";
    // Appends straight to `out`, so it must run right after the "list" key is written, and "total"
    // can only follow once it has returned the count.
    auto total = writeLoadList(request.session, view, r, out);
    if (!total) return std::unexpected(total.error());
    out += ",\"total\":" + std::to_string(*total);
  }
  out += '}';
  return EnvelopeText{200, http::e::SUCCESS, std::move(out)};
}

}  // namespace

// The plan as it stands now; a date sent by the client is read but not bound to any of its
// statements.
Result GetSpillage(Request& r) { return spillage(r, standingView); }

// The plan as recorded for the date in the request, which is bound in all four statements.
Result GetSpillageDay(Request& r) { return spillage(r, dayView); }

}  // namespace plans
