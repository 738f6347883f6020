/*
 * Rearranges flat query rows into chart series, column arrays or tables with their headers, and
 * wraps the result in one answer frame. The caller picks a shaper, passes it the rows, then hands
 * the shaped list and the same rows to reportFrame. getAccuracyV4, getAccuracyV5 and getAccuracyV9
 * add to the rows they are given, so these additions reach the frame's "data" too. Series,
 * feed-table rows and loads are cut wherever a key changes between neighbouring rows, so the rows
 * of one group must arrive together. processAnalysis runs last, on a list getAccuracyV3 has built.
 */
#include "reports/shapers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "host/json_reader.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace reports {
namespace {

using nlohmann::json;

// A column's value, null when the row lacks it.
json column(const json& row, const char* name) {
  auto found = row.find(name);
  return found == row.end() ? json() : *found;
}

// A series name as a key that is equal exactly when the names compare equal
// as JSON values: texts by their bytes, numbers by their value (1 equals 1.0),
// anything else by its JSON text.
std::string nameKey(const json& name) {
  // The leading letter keeps the kinds apart: the text "1" becomes "s1", while the numbers 1 and
  // 1.0 both become "n1.0".
  if (name.is_string()) return "s" + name.get_ref<const std::string&>();
  if (name.is_number()) return "n" + json(name.get<double>()).dump();
  return "j" + name.dump();
}

// Axis order: numeric labels by value first, then text labels by byte order.
bool axisBefore(const json& a, const json& b) {
  // Both labels must be texts or numbers, since get_ref throws on any other kind; getAccuracy
  // turns such dates away before it sorts.
  if (a.is_number() != b.is_number()) return a.is_number();
  if (a.is_number()) return a.get<double>() < b.get<double>();
  return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
}

// Turns rows into five parallel arrays, "data1" to "data5". A value the row lacks is stored as
// null rather than skipped, so index i means the same row in all five.
json columns(const Rows& rows, const char* const (&names)[5]) {
  json list = json::object();
  for (int i = 0; i < 5; ++i) {
    json values = json::array();
    for (const json& row : rows) values.push_back(column(row, names[i]));
    list["data" + std::to_string(i + 1)] = std::move(values);
  }
  return list;
}

// A figure given as decimal text (0 when it is not one) or as a number; absent or NULL is 0.
double figure(const json& row, const char* name) {
  const json value = column(row, name);
  if (value.is_number()) return value.get<double>();
  return value.is_string() ? shapes::parseDecimal(value.get<std::string>()).value_or(0) : 0;
}

struct IndexLine {
  const char* label;
  const char* key;
};

// One figure of a row as a table line: the value itself, then its products with the row's "Hrate"
// and "Srate". With a value of 20 and an "Hrate" of 0.5, "tmr" is TransFloat(10); a missing rate
// counts as 0 and makes its product 0.
json indexLine(const json& row, const IndexLine& line) {
  const double value = figure(row, line.key);
  return {{"ft", value},
          {"index", line.label},
          {"tmr", shapes::TransFloat(value * figure(row, "Hrate"))},
          {"cyl", shapes::TransFloat(value * figure(row, "Srate"))}};
}

// The feed table of the material and price reports: the feeds numbered by
// first appearance, and the first group completed with a row for each feed it
// lacks, put in front in increasing feed order (so they stand in decreasing order).
struct FeedTable {
  std::vector<json> feeds;
  json firstGroup;

  // Changes the caller's rows, so it must run before they are grouped or read for headers.
  // Completing the first group matters because the headers are built from that group alone: a feed
  // missing there would have cells but no header.
  explicit FeedTable(Rows& rows) {
    for (const json& row : rows) {
      const json feed = column(row, "feedname");
      if (std::find(feeds.begin(), feeds.end(), feed) == feeds.end()) feeds.push_back(feed);
    }
    if (rows.empty()) return;
    firstGroup = column(rows.front(), "fname");
    const json typestr = column(rows.front(), "typestr");
    std::vector<json> present;
    for (const json& row : rows) {
      // Compares with every row, not just the leading run, so a feed found under the same "fname"
      // further down also counts as present.
      if (column(row, "fname") == firstGroup) present.push_back(column(row, "feedname"));
    }
    for (const json& feed : feeds) {
      if (std::find(present.begin(), present.end(), feed) != present.end()) continue;
      // The filler shares the first group's "fname" and so joins its run in groupRows. It has no
      // weights, so its cells come out null.
      json filler = {{"fname", firstGroup}, {"feedname", feed}, {"饲料名称", feed}};
      // A filler may now be the front row, and the shapers read "typestr" from the front row after
      // this.
      if (!typestr.is_null()) filler["typestr"] = typestr;
      rows.insert(rows.begin(), std::move(filler));
    }
  }

  // The position in order of first appearance, not the row's place in its group, so cells and
  // headers that use it agree on their keys. It is below feeds.size() for the rows the table was
  // built from, fillers included.
  std::size_t indexOf(const json& row) const {
    return static_cast<std::size_t>(std::find(feeds.begin(), feeds.end(), column(row, "feedname")) - feeds.begin());
  }
  bool inFirstGroup(const json& row) const { return column(row, "fname") == firstGroup; }
};

std::string figureKey(std::size_t n) { return "a" + std::to_string(n); }

json header(const json& label, const std::string& prop) { return {{"label", label}, {"prop", prop}}; }
json headerGroup(const json& label, json children) { return {{"label", label}, {"children", std::move(children)}}; }

// One table row per run of equal "fname"; fill sets a row's figures on its run's object.
template <typename Fill>
json groupRows(const Rows& rows, Fill fill) {
  json table = json::array();
  json current = json::object();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0 && column(rows[r], "fname") != column(rows[r - 1], "fname")) {
      table.push_back(std::move(current));
      current = json::object();
    }
    current["A"] = column(rows[r], "fname");
    fill(current, rows[r]);
  }
  table.push_back(std::move(current));
  return table;
}

}  // namespace

json reportFrame(json list, Rows rows) {
  // Without rows "data" is null, not an empty array.
  return {{"list", std::move(list)},
          {"code", 0},
          {"message", "ok"},
          {"data", rows.empty() ? json() : json(std::move(rows))}};
}

// Works in two passes: the first collects the distinct names and the full date axis, the second
// lays each run of one name out along that axis. The axis must be complete first, as a slot is a
// position in it. Within a run the dates must ascend for values to land in their slots.
std::expected<json, std::string> getAccuracy(const Rows& rows) {
  json names = json::array();
  std::unordered_set<std::string> seenNames;  // by nameKey: one look-up per row, not one pass over the names
  std::vector<json> axis;
  for (const json& row : rows) {
    const json name = column(row, "名称");
    if (seenNames.insert(nameKey(name)).second) names.push_back(name);
    const json date = column(row, "日期");
    if (!date.is_string() && !date.is_number()) return std::unexpected("a report row has no date (日期)");
    axis.push_back(date);
  }
  std::sort(axis.begin(), axis.end(), axisBefore);
  // unique drops only neighbouring duplicates, so it depends on the sort above.
  axis.erase(std::unique(axis.begin(), axis.end()), axis.end());

  json series = json::array();
  json values = json::array();
  std::size_t filled = 0;  // axis slots the open series has filled
  // Pads the open series with empty texts up to the axis length, stores it and resets both values
  // and filled for the next one.
  auto close = [&] {
    for (; filled < axis.size(); ++filled) values.push_back("");
    series.push_back({{"data", std::move(values)}});
    values = json::array();
    filled = 0;
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0 && column(rows[r], "名称") != column(rows[r - 1], "名称")) close();
    json value = column(rows[r], "准确率");
    // A NULL rate looks the same as a date the series has no row for.
    if (value.is_null()) value = "";
    const auto slot = static_cast<std::size_t>(
        std::lower_bound(axis.begin(), axis.end(), column(rows[r], "日期"), axisBefore) - axis.begin());
    // Fills the gap before this date. With an axis of three dates and rows for the first and
    // third, slot 0 sets filled to 1; slot 2 then adds one empty text and sets filled to 3, giving
    // [v, "", v].
    if (slot >= filled) {
      for (; filled < slot; ++filled) values.push_back("");
      filled = slot + 1;
    }
    values.push_back(std::move(value));
  }
  // No rows give one empty object in "data3", not an empty array.
  if (rows.empty())
    series.push_back(json::object());
  else
    close();
  return json{{"data1", std::move(names)}, {"data2", json(axis)}, {"data3", std::move(series)}};
}

json getAccuracyV2(const Rows& rows) {
  static const char* const names[5] = {"日期", "field1", "field2", "field3", "field4"};
  return columns(rows, names);
}

json getAccuracyV6(const Rows& rows) {
  // The same layout as getAccuracyV2, with the pasture instead of the date in "data1".
  static const char* const names[5] = {"牧场", "field1", "field2", "field3", "field4"};
  return columns(rows, names);
}

// "data1" to "data3" get an entry per row, "data4" and "data5" one per distinct id, taken from the
// first row with that id. Ids 7, 7, 8 give three entries in the former and two in the latter. Rows
// without an id share one entry.
json getAccuracyV3(const Rows& rows) {
  json list = {{"data1", json::array()},
               {"data2", json::array()},
               {"data3", json::array()},
               {"data4", json::array()},
               {"data5", json::array()}};
  std::vector<json> seen;
  for (const json& row : rows) {
    list["data1"].push_back(column(row, "mtime"));
    list["data2"].push_back(column(row, "lweight"));
    list["data3"].push_back(column(row, "weight"));
    const json id = column(row, "id");
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    list["data4"].push_back({column(row, "startstime"), column(row, "lastactualweight")});
    list["data5"].push_back({column(row, "intime"), column(row, "actualweight")});
  }
  return list;
}

// Each row expands into five entries in the order of lines, so two rows give ten; "tname" and
// "ftid" are repeated on each entry to tell whose figures they are.
json getAccuracyV7(const Rows& rows) {
  static const IndexLine lines[] = {{"干物质（kg）", "dry"},
                                    {"(3.5)FCR(kg/DM)", "trans35f"},
                                    {"粗精比（%）", "jcrate"},
                                    {"日粮成本（元）", "uprice"},
                                    {"公斤奶成本", "kprice"}};
  json data = json::array();
  for (const json& row : rows) {
    for (const IndexLine& line : lines) {
      json entry = indexLine(row, line);
      entry["tname"] = column(row, "tname");
      entry["ftid"] = column(row, "ftid");
      data.push_back(std::move(entry));
    }
  }
  return {{"data", std::move(data)}};
}

// Like getAccuracyV7 with 21 lines per row, but the entries carry no name or id, so only their
// order ties them to a row.
json getAccuracyV8(const Rows& rows) {
  // The labels as the tables show them: the leading blanks and the bracket styles included.
  static const IndexLine lines[] = {{"干物质（kg）", "dry"},
                                    {"粗精比（%）", "jcrate"},
                                    {"日粮成本（元）", "uprice"},
                                    {"公斤奶成本", "kprice"},
                                    {"粗料中的干物质", "cdry"},
                                    {" 产奶净能（MJ）", "nm"},
                                    {"奶牛能量单位(NND)", "nuint"},
                                    {"粗蛋白（g）", "cp"},
                                    {"粗蛋白（%DM）", "cpd"},
                                    {"钙（g）", "ca"},
                                    {"磷（g）", "p"},
                                    {"产奶净能（Mcal/DM）", "nmd"},
                                    {"脂肪", "fat"},
                                    {"淀粉", "starch"},
                                    {"NDF（%DM）", "ndf"},
                                    {"粗料中的NDF（%DM）", "cndf"},
                                    {" ADF（%DM）", "adf"},
                                    {"钙（%DM）", "cad"},
                                    {" 磷（%DM）", "pd"},
                                    {"(3.5)FCR(kg/DM)", "trans35f"},
                                    {"(4.0)FCR(kg/DM)", "trans4f"}};
  json data = json::array();
  for (const json& row : rows) {
    for (const IndexLine& line : lines) data.push_back(indexLine(row, line));
  }
  return {{"data", std::move(data)}};
}

// Builds the table cells and the two-level headers separately; they meet through the figure keys.
// Each feed owns four keys, so the feed at index 2 has "a8" to "a11".
json getAccuracyV4(Rows& rows, const Rows& sums, const std::string& checked,
                   const std::vector<std::string>& headerOrder) {
  const FeedTable feeds(rows);
  const bool errors = checked == "1";
  json table = groupRows(rows, [&](json& out, const json& row) {
    // The step stays 4 even when the error columns are off, so a feed's keys do not depend on
    // checked.
    const std::size_t f = 4 * feeds.indexOf(row);
    out[figureKey(f)] = column(row, "lweight");
    out[figureKey(f + 1)] = column(row, "actualweightminus");
    if (errors) {
      out[figureKey(f + 2)] = column(row, "diff");
      out[figureKey(f + 3)] = column(row, "diffrate");
    }
    // Totals are matched by "fname"; if several sums match, the last one stands. A group without a
    // sum gets no "B" or "C".
    for (const json& sum : sums) {
      if (column(sum, "fname") != column(row, "fname")) continue;
      out["B"] = column(sum, "lweight");
      out["C"] = column(sum, "actualweightminus");
    }
  });

  json groups = json::array();
  if (!rows.empty()) {
    const json typestr = column(rows.front(), "typestr");
    groups.push_back(headerGroup("饲料名称", {header(typestr.is_string() ? typestr : json("/饲料参数"), "A")}));
  }
  // The completed first group holds all the feeds, so walking it yields a header for each.
  for (const json& row : rows) {
    if (!feeds.inFirstGroup(row)) continue;
    const std::size_t f = 4 * feeds.indexOf(row);
    json children = {header("理论", figureKey(f)), header("实际", figureKey(f + 1))};
    if (errors) {
      children.push_back(header("误差值", figureKey(f + 2)));
      children.push_back(header("误差率", figureKey(f + 3)));
    }
    groups.push_back(headerGroup(column(row, "feedname"), std::move(children)));
  }
  groups.push_back(headerGroup("合计", {header("理论", "B"), header("实际", "C")}));

  // Headers in the farm's order: the name column, the listed feeds (a feed
  // the list lacks is not shown), the totals.
  json ordered = json::array();
  // Matches by label: a name with no group adds nothing, and a name listed twice adds its headers
  // twice.
  auto take = [&](const std::string& label) {
    for (const json& group : groups) {
      if (group["label"] == label) ordered.push_back(group);
    }
  };
  take("饲料名称");
  for (const std::string& name : headerOrder) take(name);
  take("合计");
  return {{"data1", std::move(table)}, {"data2", std::move(ordered)}};
}

// The layout of getAccuracyV4 without errors and totals: two keys per feed, so index 2 has "a4"
// and "a5". Headers keep the order of the first group's rows, added fillers first.
json getAccuracyV5(Rows& rows) {
  const FeedTable feeds(rows);
  json table = groupRows(rows, [&](json& out, const json& row) {
    const std::size_t f = 2 * feeds.indexOf(row);
    out[figureKey(f)] = column(row, "lweight");
    out[figureKey(f + 1)] = column(row, "actualweightminus");
  });
  json groups = json::array();
  if (!rows.empty()) {
    const json typestr = column(rows.front(), "typestr");
    const std::string label = typestr.is_string() ? typestr.get<std::string>() + "/饲料参数" : "/饲料参数";
    groups.push_back(headerGroup("饲料名称", {header(label, "A")}));
  }
  for (const json& row : rows) {
    if (!feeds.inFirstGroup(row)) continue;
    const std::size_t f = 2 * feeds.indexOf(row);
    groups.push_back(
        headerGroup(column(row, "feedname"), {header("理论", figureKey(f)), header("实际", figureKey(f + 1))}));
  }
  return {{"data1", std::move(table)}, {"data2", std::move(groups)}};
}

namespace {
// A download-plan row's feed name; a NULL name (left out of the row) reads as empty text.
std::optional<std::string> feedNameOf(const json& row) {
  // No value signals a name of the wrong kind, which getAccuracyV9 reports as an error; a NULL
  // name is accepted.
  const json feed = column(row, "fname");
  if (feed.is_null()) return std::string();
  if (!feed.is_string()) return std::nullopt;
  return feed.get<std::string>();
}
}  // namespace

// Turns one row per load and feed into one row per load with a column per feed. Rows L1/A/5,
// L1/B/7, L2/B/3 become L1 with A 5 and B 7, and L2 with A "0" and B 3.
std::expected<json, std::string> getAccuracyV9(Rows& rows, const std::string& name, int64_t sideFeeds,
                                               const std::vector<std::string>& columnOrder) {
  std::vector<std::string> feeds;
  for (const json& row : rows) {
    const auto feed = feedNameOf(row);
    if (!feed) return std::unexpected("a download-plan row's feed name (fname) is not a text");
    if (std::find(feeds.begin(), feeds.end(), *feed) == feeds.end()) feeds.push_back(*feed);
  }
  std::sort(feeds.begin(), feeds.end());

  std::vector<std::string> columns = feeds;
  if (name == "downloadPlanSFJD") {
    // The count is subtracted from feeds.end() below, so it must lie between 0 and the number of
    // feeds. The sign is tested first because the cast would turn a negative count into a huge
    // one.
    if (sideFeeds < 0 || static_cast<std::size_t>(sideFeeds) > feeds.size()) {
      return std::unexpected("the side-feed count " + std::to_string(sideFeeds) + " does not fit the " +
                             std::to_string(feeds.size()) + " feeds of the plan");
    }
    // The side feeds are the last names in byte order: with feeds a, b, c, d and a count of 2 the
    // columns are c and d, followed by the names of columnOrder.
    columns.assign(feeds.end() - sideFeeds, feeds.end());
    columns.insert(columns.end(), columnOrder.begin(), columnOrder.end());
  }
  json head = {header("车次", "projname"), header("TMR", "tmrtname")};
  for (const std::string& c : columns) head.push_back(header(c, c));
  // An empty object holds the place of the total when there are no rows or the first has no
  // "sumlweight".
  head.push_back(!rows.empty() && !column(rows.front(), "sumlweight").is_null() ? header("合计", "sumlweight")
                                                                                : json::object());

  // Each load's first row becomes its table row, so the frame's rows show the feed columns too.
  std::vector<std::size_t> loadStarts;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r == 0 || column(rows[r], "projname") != column(rows[r - 1], "projname")) {
      loadStarts.push_back(r);
      // The zeros go in before this row's own weight is written below; set later, they would wipe
      // it.
      for (const std::string& feed : feeds) rows[r][feed] = "0";
    }
    const auto feed = feedNameOf(rows[r]);
    if (!feed) continue;  // never: every row's feed name was checked above
    rows[loadStarts.back()][*feed] = column(rows[r], "lweight");
  }
  // Copied only now, because later rows of a load still write into its first row.
  json table = json::array();
  for (std::size_t start : loadStarts) table.push_back(rows[start]);
  return json{{"data1", std::move(head)}, {"data2", std::move(table)}};
}

// Replaces "data1", "data2", "data3" and "data5" of the list and leaves "data4" as getAccuracyV3
// made it.
void processAnalysis(json& list, const std::string& weightjson, const Rows& rows) {
  json weights = host::readJson(weightjson).value_or(json());
  // Anything but an array counts as no weights, leaving "data1" and "data3" empty while the row
  // data is still set.
  if (!weights.is_array()) weights = json::array();
  json times = json::array(), curve = json::array(), planned = json::array(), loaded = json::array();
  for (const json& w : weights) {
    // An element that is no object still adds nulls, which keeps times and curve equally long.
    const json mt = w.is_object() ? column(w, "mt") : json();
    times.push_back(mt);
    curve.push_back({mt, w.is_object() ? column(w, "w") : json()});
  }
  for (const json& row : rows) {
    planned.push_back({column(row, "timedate"), column(row, "lweight")});
    loaded.push_back(
        {column(row, "intime"), column(row, "actualweight"), column(row, "allname"), column(row, "fname")});
  }
  list["data1"] = std::move(times);
  list["data2"] = std::move(planned);
  list["data3"] = std::move(curve);
  list["data5"] = std::move(loaded);
}

}  // namespace reports
