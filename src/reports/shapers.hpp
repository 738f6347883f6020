#pragma once
// Report shapers: pure functions that arrange a report statement's rows (row
// objects, NULL columns left out) into what the charts draw. Each gives the
// "list" of the report frame.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace reports {

using Rows = std::vector<nlohmann::json>;

// The frame every report answers: {"list", "code": 0, "message": "ok", "data": rows}, no rows as null.
nlohmann::json reportFrame(nlohmann::json list, Rows rows);

// Series on a date axis: rows of "名称" (series), "日期" (date label) and
// "准确率" (value). The axis holds every distinct label, texts by byte order
// and numeric labels (week numbers) by value, numbers first; each series has
// one value per axis slot, empty text where it has none. A row without a date
// label is refused. {"data1": names, "data2": axis, "data3": [{"data": values}]}
std::expected<nlohmann::json, std::string> getAccuracy(const Rows& rows);

// Five parallel columns, "data1" … "data5": the date (or, for V6, the
// pasture) and field1 … field4; a missing column gives null.
nlohmann::json getAccuracyV2(const Rows& rows);
nlohmann::json getAccuracyV6(const Rows& rows);

// A load's process: mtime, lweight and weight per row ("data1" … "data3"),
// and for the first row of each id the pairs [startstime, lastactualweight]
// ("data4") and [intime, actualweight] ("data5").
nlohmann::json getAccuracyV3(const Rows& rows);

// A formula's nutrition as index lines: each figure per unit ("ft") and
// scaled by the row's rates Hrate ("tmr") and Srate ("cyl"), rounded to three
// decimals. V7: five lines per row, with the row's tname and ftid; V8: 21.
nlohmann::json getAccuracyV7(const Rows& rows);
nlohmann::json getAccuracyV8(const Rows& rows);

// Material report: one table row per group ("fname"), one header group per
// feed ("feedname") with its theoretical and actual weight under "a"4i and
// "a"4i+1 (i the feed's index), the error columns "a"4i+2 and "a"4i+3 when
// checked is "1", and the group totals of the sum rows under "B" and "C".
// The first group is completed first with a row for every feed it lacks, so
// the rows change. Headers follow the header order list.
// {"data1": table rows, "data2": headers}
nlohmann::json getAccuracyV4(Rows& rows, const Rows& sums, const std::string& checked,
                             const std::vector<std::string>& headerOrder);
// Price report: the same table with keys "a"2i and "a"2i+1, no totals, the
// headers in the first group's order.
nlohmann::json getAccuracyV5(Rows& rows);

// Download-plan report: one table row per load ("projname") with one column
// per feed ("fname", "0" where the load has none), written onto the load's
// first row. For "downloadPlanSFJD" the columns are the last sideFeeds feed
// names and then the column order list; a count outside the feeds is refused.
// {"data1": header, "data2": table rows}
std::expected<nlohmann::json, std::string> getAccuracyV9(Rows& rows, const std::string& name, int64_t sideFeeds,
                                                         const std::vector<std::string>& columnOrder);

// The process analysis: the recorded weights (a JSON text of {"mt", "w"}
// objects) replace the time axis and the weight curve of a V3 list.
void processAnalysis(nlohmann::json& list, const std::string& weightjson, const Rows& rows);

}  // namespace reports
