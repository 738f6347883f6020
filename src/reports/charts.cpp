// The dashboard charts of feeding performance: each chart is one statement of
// its own over the loads, grouped by day, week or month as the client asks,
// for one pasture and date range, its rows shaped as a series chart
// (getAccuracy) or as parallel columns (getAccuracyV2).
#include <array>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "reports/periods.hpp"
#include "reports/reports.hpp"
#include "reports/shapers.hpp"
#include "shapes/rows.hpp"

namespace reports {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// Loads that feed cows, and their normal lines.
#define FEEDING_LOADS "d.lpplantype IN (0,1,2,5)"

// A pen's dry-matter rate on a day: the mean of its measurements on the
// latest measuring day not after it.
std::string dryMatterRate(const std::string& pen, const std::string& day) {
  return "(SELECT AVG(actweight) FROM ftdry WHERE ftdry.pastureid = d.pastureid AND ftdry.barid = " + pen +
         " AND ftdry.operatetime = (SELECT MAX(fd.operatetime) FROM ftdry fd WHERE fd.pastureid = d.pastureid AND "
         "fd.barid = " +
         pen + " AND fd.operatetime <= " + day + "))";
}

// The milk of a set ww of pens and days: yield per cow times cows, from each
// pen's latest milk record not after the day. ww takes the range's start,
// stop and pasture as parameters.
std::string milkOf(const std::string& ww, const std::string& condition) {
  return "(SELECT SUM(bm.product * bm.cowsum) FROM " + ww +
         " ww JOIN barmilk bm ON bm.pastureid = ww.pastureid AND bm.barid = ww.fbarid AND bm.productdate = "
         "(SELECT MAX(productdate) FROM barmilk WHERE barmilk.pastureid = ww.pastureid AND barmilk.barid = ww.fbarid "
         "AND barmilk.productdate <= ww.date) WHERE " +
         condition + ")";
}

// The pens fed in the range by feeding loads, one row per pen, day and what
// the caller adds to tell them apart.
std::string fedPens(const std::string& columns) {
  // DISTINCT makes two loads for the same pen and day one row, but the added columns take part in
  // it: with d1.tempid, a pen fed two formulas that day gives two rows, one for each. The three
  // marks come in the order start, stop, pasture, so a statement using this set needs "sep" in its
  // binds at the place where the set stands.
  return "(SELECT DISTINCT d3.fbarid, d3.date, d3.pastureid, " + columns +
         " FROM downloadedplan d1 JOIN downloadplandtl2 d3 ON d3.pastureid = d1.pastureid AND d3.pid = d1.id "
         "WHERE d1.mydate BETWEEN ? AND ? AND d1.pastureid = ? AND d1.lpplantype IN (0,1,2,5) AND d3.type = 0)";
}

// The milk of every pen the row's formula fed on the row's day.
const std::string formulaMilk = milkOf(fedPens("d1.tempid"), "ww.tempid = d.tempid AND ww.date = d.mydate");

// The smaller of theoretical and actual weight over the larger, in percent.
#define ACCURACY                                                                                                  \
  "ROUND(IF(SUM(de.lweight)>SUM(de.actualweightminus),SUM(de.actualweightminus)/SUM(de.lweight),SUM(de.lweight)/" \
  "SUM(de.actualweightminus))*100,2)"

// The choice fixes the column names a statement must give. Series charts select 名称, 日期 and 准确率,
// whatever the value measures; Columns charts select 日期 and values named field1, field2 and so on.
enum class Shape { Series, Columns };

struct Chart {
  const char* name;
  const char* column;                   // the date column the label is made of
  const char* weekColumn;               // the same as the week label writes it
  std::string sql;                      // "{label}" marks the date label
  std::array<const char*, 3> grouping;  // appended for day, week, month
  // Parameters in the order of the statement's marks: s start, e stop, p pasture, w week start (weeks only).
  const char* binds;
  Shape shape;
  // Weeks and months, where the statement's figures are one day's: a
  // statement over the figures of each day of the period instead, with its
  // own date column (for both labels; none: the chart's) and parameters.
  std::string periodSql = {};
  const char* periodColumn = nullptr;
  const char* periodBinds = nullptr;
};

// Dry matter dropped into, and milk of, the lactating pens on a day (d.mydate).
const std::string mrDryMatter = "SUM(d2.actualweightminus * " + dryMatterRate("d2.fbarid", "d2.date") + ")";
const std::string mrMilk = milkOf(fedPens("d3.fname, IFNULL(d3.cowclassid, -1) cowclassid"),
                                  "ww.date = d.mydate AND bm.bigcowclass = '泌乳牛'");
const std::string mrLines =
    " FROM downloadedplan d "
    "LEFT JOIN downloadplandtl2 d2 ON d2.pastureid = d.pastureid AND d2.pid = d.id "
    "LEFT JOIN barmilk bm ON bm.pastureid = d.pastureid AND bm.barid = d2.fbarid AND bm.productdate = "
    "(SELECT MAX(productdate) FROM barmilk WHERE barmilk.pastureid = d.pastureid AND barmilk.barid = d2.fbarid "
    "AND barmilk.productdate <= d.mydate) "
    "WHERE d.pastureid = ? AND d.mydate BETWEEN ? AND ? AND " FEEDING_LOADS
    " AND d2.type = 0 "
    "AND bm.bigcowclass = '泌乳牛'";

const Chart feedEffMR{
    "feedEffMR",
    "d.mydate",
    "mydate",
    "SELECT ROUND(IFNULL(" + mrDryMatter + ", 0), 2) field1, ROUND(IFNULL(" + mrMilk + ", 0), 2) field2, {label} 日期" +
        mrLines,
    {" GROUP BY d.mydate  ORDER BY  d.mydate ", " GROUP BY 日期  ORDER BY  d.mydate ",
     " GROUP BY MONTH(d.mydate)  ORDER BY  d.mydate "},
    "sepwpse",
    Shape::Columns,
    // A period's dry matter and milk: the sums of its days'. The days keep
    // the names d and mydate, so the labels and groupings read as by day.
    "SELECT ROUND(IFNULL(SUM(d.dm), 0), 2) field1, ROUND(IFNULL(SUM(d.milk), 0), 2) field2, {label} 日期 FROM "
    "(SELECT d.mydate, " +
        mrDryMatter + " dm, " + mrMilk + " milk" + mrLines + " GROUP BY d.mydate) d",
    nullptr,
    "wseppse"};

// Left-over rate per pen: the period's left-over over the period's drops,
// each pen's day (however many loads fed it) counted once.
const Chart feedEffSL{
    "feedEffSL",
    "fp.date",
    "fp.date",
    "SELECT fp.barname 名称, IFNULL(SUM(x.dropped), 0) 撒料量, IFNULL(SUM(x.remain), 0) 剩料量, "
    "ifnull(ROUND(SUM(x.remain) / SUM(x.dropped), 2), 0) 准确率, {label} 日期 FROM (SELECT d.pastureid, d.mydate, "
    "d2.fbarid, SUM(d2.actualweightminus) dropped, (SELECT SUM(bf.remain) FROM barfeedremain bf WHERE bf.pastureid = "
    "d.pastureid AND bf.barid = d2.fbarid AND bf.remaindate = d.mydate) remain FROM downloadedplan d "
    "JOIN downloadplandtl2 d2 ON d2.pastureid = d.pastureid AND d2.pid = d.id "
    "WHERE d.mydate BETWEEN ? AND ? AND d.pastureid = ? AND " FEEDING_LOADS
    " AND d2.type = 0 "
    "GROUP BY d.pastureid, d.mydate, d2.fbarid) x "
    "JOIN feedpdate fp ON fp.barid = x.fbarid AND fp.pastureid = x.pastureid AND fp.date = x.mydate",
    {"  GROUP BY fp.barname , fp.date  ORDER BY  fp.barname ,fp.date ",
     "  GROUP BY fp.barname , 日期 ORDER BY  fp.barname ,fp.date ",
     "  GROUP BY fp.barname , DATE_FORMAT(fp.date, '%Y-%m') ORDER BY  fp.barname ,fp.date "},
    "wsep",
    Shape::Series};

const Chart feedEffHL{
    "feedEffHL",
    "d.mydate",
    "d.mydate",
    "SELECT {label} 日期, ifnull(ROUND(SUM(UNIX_TIMESTAMP((SELECT MAX(de.intime) FROM downloadplandtl1_exec de "
    "WHERE de.pastureid = d.pastureid AND de.pid = d.id AND de.date = d.mydate)) - UNIX_TIMESTAMP(d.intime)) / 60, "
    "2), 0) field1 FROM downloadedplan d WHERE d.mydate BETWEEN ? AND ? AND d.pastureid = ? AND "
    "d.lpplantype IN (0,1)",
    {"  GROUP BY d.mydate ORDER BY  d.mydate ", "  GROUP BY 日期 ORDER BY 日期 ",
     "  GROUP BY DATE_FORMAT(d.mydate, '%Y-%m') ORDER BY  d.mydate "},
    "wsep",
    Shape::Columns};

// Left-over feed of the formula's pens on the row's day, each pen counted
// once however many loads fed it.
const std::string formulaRemain =
    "IFNULL((SELECT SUM(bf.remain) FROM barfeedremain bf WHERE bf.pastureid = d.pastureid AND bf.remaindate = "
    "d.mydate AND bf.barid IN (SELECT d4.fbarid FROM downloadedplan d5 JOIN downloadplandtl2 d4 ON d4.pastureid = "
    "d5.pastureid AND d4.pid = d5.id WHERE d5.pastureid = d.pastureid AND d5.mydate = d.mydate AND d5.tempid = "
    "d.tempid AND d5.lpplantype IN (0,1,2,5) AND d4.type = 0)), 0)";

// Feed conversion per formula and day (fp.date; NULL for drops into a pen
// without an assignment that day): cows, milk, drops, left-over and dry matter.
const std::string zhCows =
    "(SELECT SUM(fpt.ccount) FROM feedpdate fpt WHERE fpt.pastureid = d.pastureid AND fpt.date = d.mydate AND "
    "fpt.ftid = d.tempid)";
const std::string zhDryMatter = "SUM(IFNULL(" + dryMatterRate("d2.fbarid", "fp.date") + ", 0) * d2.actualweightminus)";
const std::string zhLines =
    " FROM downloadedplan d "
    "JOIN downloadplandtl2 d2 ON d2.pastureid = d.pastureid AND d2.pid = d.id "
    "LEFT JOIN feedpdate fp ON fp.barid = d2.fbarid AND fp.pastureid = d.pastureid AND d.mydate = fp.date "
    "WHERE d.mydate BETWEEN ? AND ? AND d.pastureid = ? AND " FEEDING_LOADS " AND d2.type = 0";
#define ZH_RATE                                                                                         \
  "SELECT 日期, 配方模板 名称, IFNULL(ROUND(IFNULL(产奶量/实际牛头数,0)/((撒料量 - " \
  "今日剩料量)*TMR干物质/实际牛头数)*100,2),0) 准确率 FROM (SELECT {label} 日期, d.templetname 配方模板, "

const Chart feedEffZH{
    "feedEffZH",
    "fp.date",
    "fp.date",
    ZH_RATE + zhCows + " 实际牛头数, d.tempid tempid, " + formulaMilk + " 产奶量, SUM(d2.actualweightminus) 撒料量, " +
        formulaRemain + " 今日剩料量, " + zhDryMatter + " / SUM(d2.actualweightminus) TMR干物质" + zhLines,
    {"  GROUP BY d.tempid,日期 ) tem ORDER BY 名称,日期 ", "  GROUP BY d.tempid,日期 ) tem ORDER BY 名称,日期 ",
     "   GROUP BY d.tempid,日期 ) tem ORDER BY 名称,日期  "},
    "wsepsep",
    Shape::Series,
    // A period: the days' cows averaged, their milk, drops and left-over
    // summed, and the dry-matter rate over all the period's drops.
    std::string(ZH_RATE) +
        "AVG(d.cows) 实际牛头数, d.tempid tempid, SUM(d.milk) 产奶量, SUM(d.dropped) 撒料量, SUM(d.remain) "
        "今日剩料量, SUM(d.dm) / SUM(d.dropped) TMR干物质 FROM (SELECT fp.date, d.templetname, d.tempid, " +
        zhCows + " cows, " + formulaMilk + " milk, SUM(d2.actualweightminus) dropped, " + formulaRemain + " remain, " +
        zhDryMatter + " dm" + zhLines + " GROUP BY d.tempid, fp.date) d",
    "d.date",
    "wsepsep"};

// A formula version's price per kg on a day: its lines' prices weighted by
// weight, a premix line priced by its premix formula's latest version of the day.
const std::string formulaPrice =
    "(SELECT SUM(IF(ftd.preftid <> 0, (SELECT SUM(f1.uprice * ftd1.fweight) / SUM(ftd1.fweight) FROM ftdetaildate "
    "ftd1 JOIN feed f1 ON f1.pastureid = ftd1.pastureid AND f1.id = ftd1.fid WHERE ftd1.pastureid = ftd.pastureid "
    "AND ftd1.ftid = ftd.preftid AND ftd1.date = ftd.date AND ftd1.version = (SELECT MAX(ftd2.version) FROM "
    "ftdetaildate ftd2 WHERE ftd2.pastureid = ftd.pastureid AND ftd2.ftid = ftd.preftid AND ftd2.date = ftd.date)), "
    "f.uprice) * ftd.fweight) / SUM(ftd.fweight) FROM ftdetaildate ftd LEFT JOIN feed f ON f.pastureid = "
    "ftd.pastureid AND f.id = ftd.fid WHERE ftd.pastureid = fp.pastureid AND ftd.ftid = fp.ftid AND ftd.date = "
    "fp.date AND ftd.version = d.tversion)";

// Feed cost per formula and day (fp.date): the weight mixed for it, its
// pens' milk and its unit price.
const std::string cbftMixed =
    "(SELECT SUM(de.actualweightminus) FROM downloadedplan dv JOIN downloadplandtl1_exec de ON de.pastureid = "
    "dv.pastureid AND de.pid = dv.id WHERE dv.pastureid = d.pastureid AND dv.mydate = d.mydate AND dv.tempid = "
    "d.tempid AND de.type = 0)";
const std::string cbftLines =
    " FROM downloadedplan d JOIN downloadplandtl2 d2 ON d2.pastureid = d.pastureid AND d2.pid = d.id "
    "LEFT JOIN feedpdate fp ON fp.pastureid = d.pastureid AND fp.date = d.mydate AND fp.barid = d2.fbarid "
    "WHERE fp.date BETWEEN ? AND ? AND fp.pastureid = ? AND " FEEDING_LOADS " AND d2.type = 0";
#define CBFT_COST \
  "SELECT 日期, 配方 名称, IFNULL(ROUND(实际混料量*配方单价/产奶量,2),0) 准确率 FROM (SELECT {label} 日期, "

const Chart feedEffCBFT{
    "feedEffCBFT",
    "fp.date",
    "fp.date",
    CBFT_COST "fp.ftname 配方, " + cbftMixed + " 实际混料量, d.tempid tempid, " + formulaMilk + " 产奶量, " +
        formulaPrice + " 配方单价" + cbftLines,
    {"  GROUP BY d.tempid,日期) tem ORDER BY 名称,日期 ", " GROUP BY d.tempid,日期) tem ORDER BY 名称,日期 ",
     "   GROUP BY d.tempid,日期) tem ORDER BY 名称,日期  "},
    "wsepsep",
    Shape::Series,
    // A period: the days' mixed weight and milk summed, their unit prices averaged.
    CBFT_COST
        "d.ftname 配方, SUM(d.mixed) 实际混料量, d.tempid tempid, SUM(d.milk) 产奶量, AVG(d.price) 配方单价 "
        "FROM (SELECT fp.date, fp.ftname, d.tempid, " +
        cbftMixed + " mixed, " + formulaMilk + " milk, " + formulaPrice + " price" + cbftLines +
        " GROUP BY d.tempid, fp.date) d",
    "d.date",
    "wsepsep"};

// The accuracy charts filter the same way: the pasture's feeding loads in the range.
#define IN_RANGE "WHERE d.mydate BETWEEN ? AND ? AND d.pastureid = ? AND " FEEDING_LOADS

// Each sum is taken once per group, in a derived table, and the rates are
// made of the sums: the same figures at about half the work of repeating
// the sums in every rate.
const Chart accuracyAllFT{
    "accuracyAllFT",
    "d.Mydate",
    "d.Mydate",
    "SELECT 日期, 名称, 理论量, IFNULL(实际量, 0) 实际量, "
    "ROUND(IF(理论量>实际量,实际量/理论量,理论量/实际量)*100,2) 准确率, 添加饲料次数, 添加正确数, "
    "IF(添加饲料次数 > 0, 添加正确数 / 添加饲料次数, 0) 正确率 FROM (SELECT {label} 日期, d.templetname 名称, "
    "MIN(d.Mydate) firstday, SUM(de.lweight) 理论量, SUM(de.actualweightminus) 实际量, COUNT(de.id) 添加饲料次数, "
    "SUM(IF(ABS(de.actualweightminus-de.lweight)<=de.feedallowratio,1,0)) 添加正确数 "
    "FROM downloadedplan d JOIN downloadplandtl1_exec de ON d.id = de.pid AND de.pastureid = d.pastureid " IN_RANGE
    " AND de.type = 0",
    {"  GROUP BY d.templetname, d.Mydate) t ORDER BY 名称, firstday ",
     "  GROUP BY 日期,d.templetname) t ORDER BY 名称, firstday ",
     "  GROUP BY 日期,d.templetname) t ORDER BY 名称, firstday "},
    "wsep",
    Shape::Series};

// The cancellation test as the per-period chart has always applied it (type
// 0 binds to the actual-weight branch only).
const Chart accuracyAllJH{
    "accuracyAllJH",
    "d.Mydate",
    "d.Mydate",
    "SELECT 日期, SUM(计划取消重量) 计划取消重量, ROUND((SUM(实际量)-SUM(计划取消重量))/SUM(理论量)*100,2) field3, "
    "IFNULL(ROUND(IF(SUM(实际量)>SUM(理论量),SUM(理论量)/SUM(实际量),SUM(实际量)/SUM(理论量))*100,2),0) field1, "
    "SUM(理论量) 理论量, SUM(实际量) 实际量, SUM(计划数) 计划数, SUM(正确数) 正确数, "
    "IFNULL(ROUND(SUM(正确数)/SUM(计划数)*100,2),0) field2 FROM (SELECT IFNULL((SELECT SUM(de1.actualweightminus) "
    "FROM downloadplandtl1_exec de1 WHERE de1.pastureid = d.pastureid AND de1.pid = d.id AND "
    "(ABS(de1.actualweightminus-de1.lweight)/de1.lweight)>=3 AND (de1.lweight >=30 OR de1.actualweightminus >=30 "
    "AND de1.type = 0)), 0) 计划取消重量, {label} 日期, d.lweight 理论量, IFNULL(d.iweight, 0) 实际量, "
    "(SELECT COUNT(*) FROM downloadplandtl1 de1 WHERE de1.pastureid = d.pastureid AND de1.pid = d.id AND "
    "de1.type = 0) 计划数, (SELECT COUNT(*) FROM downloadplandtl1 de1 WHERE de1.pastureid = d.pastureid AND "
    "de1.pid = d.id AND de1.type = 0 AND ABS(de1.actualweightminus-de1.lweight)<=de1.feedallowratio AND "
    "de1.actualweightminus<>0) 正确数 FROM downloadedplan d " IN_RANGE ") tem",
    {"  GROUP BY 日期 ", "  GROUP BY 日期 ", "  GROUP BY 日期 "},
    "wsep",
    Shape::Columns};

const Chart accuracyAllNQ{
    "accuracyAllNQ",
    "d.Mydate",
    "d.Mydate",
    "SELECT IFNULL((SELECT bm.cowclass FROM barmilk bm WHERE bm.pastureid = de.pastureid AND bm.barid = de.fbarid "
    "AND bm.productdate <= de.date ORDER BY bm.productdate DESC LIMIT 1), '无类别') 名称, {label} 日期, "
    "SUM(de.lweight) 理论量, SUM(de.actualweightminus) 实际量, " ACCURACY
    " 准确率 "
    "FROM downloadedplan d JOIN downloadplandtl2 de ON d.id = de.pid AND de.pastureid = d.pastureid " IN_RANGE
    " AND de.type = 0 GROUP BY 日期, 名称 ORDER BY 名称, d.Mydate",
    {"", "", ""},
    "wsep",
    Shape::Series};

const Chart accuracyAllCC{
    "accuracyAllCC",
    "d.Mydate",
    "d.Mydate",
    "SELECT d.projname 名称, {label} 日期, SUM(de.lweight) 理论量, SUM(de.actualweightminus) 实际量, " ACCURACY
    " 准确率 FROM downloadedplan d RIGHT JOIN downloadplandtl1_exec de ON d.id = de.pid AND de.pastureid = "
    "d.pastureid " IN_RANGE " AND de.type = 0 GROUP BY d.projname, 日期 ORDER BY d.projname, d.Mydate",
    {"", "", ""},
    "wsep",
    Shape::Series};

// The accuracy formula over two summed columns.
#define SPLIT_ACCURACY(actual, planned)                                                                            \
  "IFNULL(ROUND(IF(SUM(" actual ")>SUM(" planned "),SUM(" planned ")/SUM(" actual "),SUM(" actual ")/SUM(" planned \
  "))*100,2),0)"

// The inner query makes one row per load, the outer one adds them up by period. The type test sits
// in the ON clause, so a load without such lines stays and counts 0. Button type 1 is summed as
// automatic, 2 and 3 as manual. A line whose actual weight is not above 0 adds nothing to the
// actual sum, yet its planned weight and its count still go in, which lowers the accuracy. Actual
// 110 against planned 100 gives 90.91.
const Chart accuracyAllHL{
    "accuracyAllHL", "d.Mydate", "d.Mydate",
    "SELECT 日期, SUM(自动次数) field1, IFNULL(SUM(实际自动), 0) 实际自动, IFNULL(SUM(理论自动), 0) 理论自动, "
    "SUM(手动次数) field2, IFNULL(SUM(实际手动), 0) 实际手动, IFNULL(SUM(理论手动), 0) 理论手动, "
    SPLIT_ACCURACY("实际自动", "理论自动") " field3, " SPLIT_ACCURACY("实际手动", "理论手动") " field4 "
    "FROM (SELECT {label} 日期, "
    "SUM(IF(de.buttontype = 1 AND de.actualweightminus > 0, de.actualweightminus, NULL)) 实际自动, "
    "SUM(IF(de.buttontype = 1, de.lweight, NULL)) 理论自动, COUNT(IF(de.buttontype = 1, 1, NULL)) 自动次数, "
    "SUM(IF(de.buttontype IN (2,3) AND de.actualweightminus > 0, de.actualweightminus, NULL)) 实际手动, "
    "SUM(IF(de.buttontype IN (2,3), de.lweight, NULL)) 理论手动, COUNT(IF(de.buttontype IN (2,3), 1, NULL)) 手动次数 "
    "FROM downloadedplan d LEFT JOIN downloadplandtl1_exec de ON de.pastureid = d.pastureid AND de.pid = d.id "
    "AND de.type = 0 " IN_RANGE " GROUP BY d.id) tem GROUP BY 日期 ORDER BY 日期",
    {"", "", ""},
    "wsep", Shape::Columns};

const Chart accuracyAllLS{
    "accuracyAllLS",
    "d.Mydate",
    "d.Mydate",
    "SELECT concat(de.fname, '-', d.times, '班') 名称, de.fname fname, {label} 日期, "
    "IFNULL(DATE_FORMAT(de.intime, '%H.%i'), '') 准确率 FROM downloadedplan d RIGHT JOIN downloadplandtl2 de ON "
    "d.id = de.pid AND de.pastureid = d.pastureid " IN_RANGE
    " AND de.type = 0 "
    "GROUP BY d.times, 日期, de.fname ORDER BY concat(de.fname, d.times), 日期",
    {"", "", ""},
    "wsep",
    Shape::Series};

const Chart accuracyAllQX{
    "accuracyAllQX",
    "d.Mydate",
    "d.Mydate",
    "SELECT de.fname 名称, {label} 日期, count(de.id) field1 FROM downloadedplan d LEFT JOIN downloadplandtl1_exec "
    "de ON d.id = de.pid AND de.pastureid = d.pastureid AND ((ABS(de.actualweightminus-de.lweight)/de.lweight)>3 "
    "AND (de.lweight >=30 OR de.actualweightminus >=30 )) AND de.type = 0 "
    "WHERE d.mydate BETWEEN ? AND ? AND d.pastureid = ? AND d.lpplantype IN (0,1,2,5) GROUP BY 日期",
    {"", "", ""},
    "wsep",
    Shape::Columns};

// The statement for a grouping ("0" day, "1" week, else month), with its parameters.
std::pair<std::string, Params> statementFor(const Chart& chart, const std::string& status, const std::string& start,
                                            const std::string& stop, const std::string& pasture) {
  const Period period = periodOf(status);
  const bool week = period == Period::Week;
  const std::size_t grouping = period == Period::Day ? 0 : week ? 1 : 2;
  const bool overDays = grouping != 0 && !chart.periodSql.empty();
  const char* column = overDays && chart.periodColumn ? chart.periodColumn : chart.column;
  const char* weekColumn = overDays && chart.periodColumn ? chart.periodColumn : chart.weekColumn;
  const std::string label = periodLabel(period, week ? weekColumn : column, start);
  std::string sql = overDays ? chart.periodSql : chart.sql;
  sql.replace(sql.find("{label}"), 7, label);
  sql += chart.grouping[grouping];

  Params params;
  for (const char* b = overDays ? chart.periodBinds : chart.binds; *b; ++b) {
    switch (*b) {
      case 's': params.emplace_back(start); break;
      case 'e': params.emplace_back(stop); break;
      case 'p': params.emplace_back(pasture); break;
      case 'w':
        if (week) params.emplace_back(start);
        break;
    }
  }
  return {std::move(sql), std::move(params)};
}

// A row without a date (drops into a pen with no assignment that day, say)
// has no place on the axis: it is left out, and the chart shows the rest.
void leaveOutUndated(Rows& rows, const char* chart) {
  std::erase_if(rows, [&](const json& row) {
    const auto date = row.find("日期");
    if (date != row.end() && !date->is_null()) return false;
    logging::Info(chart, ": a row without a date (日期) is left out of the series:", row.dump());
    return true;
  });
}

// The chart's statement in a transaction of its own, its rows shaped. A
// failure is logged under the name the client gave the chart.
Result answerChart(Request& r, const Chart& chart) {
  const std::string name = readText(r.body, "name");
  const json& parammaps = memberOrEmpty(r.body, "parammaps");
  auto [sql, params] = statementFor(chart, readText(parammaps, "status"), readText(parammaps, "startTime"),
                                    readText(parammaps, "stopTime"), readText(parammaps, "pastureid"));

  db::ResultSet rs;  // of the run that succeeded
  auto ran = transaction(r.session, chart.name, [&]() -> std::expected<void, Failure> {
    auto read = r.session.query(sql, params, db::Delivery::Typed);
    if (!read) return std::unexpected(Failure::database(read.error()));
    rs = std::move(*read);
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran.error()).tagged(name + " : "));

  Rows rows = shapes::rowObjects(rs);
  json list;
  if (chart.shape == Shape::Series) leaveOutUndated(rows, chart.name);
  if (chart.shape == Shape::Columns) {
    list = getAccuracyV2(rows);
  } else {
    auto series = getAccuracy(rows);
    // The rows were read: answered with the reason they draw no series, not as a failed statement.
    if (!series) return Envelope{200, http::e::ERROR, chart.name + std::string(": ") + series.error()};
    list = std::move(*series);
  }
  return Envelope{200, http::e::SUCCESS, reportFrame(std::move(list), std::move(rows))};
}

}  // namespace

Result GetFeedEffMR(Request& r) { return answerChart(r, feedEffMR); }
Result GetFeedEffSL(Request& r) { return answerChart(r, feedEffSL); }
Result GetFeedEffHL(Request& r) { return answerChart(r, feedEffHL); }
Result GetFeedEffZH(Request& r) { return answerChart(r, feedEffZH); }
Result GetFeedEffCBFT(Request& r) { return answerChart(r, feedEffCBFT); }
Result GetAccuracyAllFT(Request& r) { return answerChart(r, accuracyAllFT); }
Result GetAccuracyAllJH(Request& r) { return answerChart(r, accuracyAllJH); }
Result GetAccuracyAllNQ(Request& r) { return answerChart(r, accuracyAllNQ); }
Result GetAccuracyAllCC(Request& r) { return answerChart(r, accuracyAllCC); }
Result GetAccuracyAllHL(Request& r) { return answerChart(r, accuracyAllHL); }
Result GetAccuracyAllLS(Request& r) { return answerChart(r, accuracyAllLS); }
Result GetAccuracyAllQX(Request& r) { return answerChart(r, accuracyAllQX); }

}  // namespace reports
