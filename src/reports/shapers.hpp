#pragma once
// Report shapers: pure functions that arrange a report statement's rows (row
// objects, NULL columns left out) into what the charts draw. Each gives the
// "list" of the report frame.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace reports {

using Rows = std::vector<nlohmann::json>;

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

// The process analysis: the recorded weights (a JSON text of {"mt", "w"}
// objects) replace the time axis and the weight curve of a V3 list.
void processAnalysis(nlohmann::json& list, const std::string& weightjson, const Rows& rows);

}  // namespace reports
