#include "reports/shapers.hpp"

#include <algorithm>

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

// Axis order: numeric labels by value first, then text labels by byte order.
bool axisBefore(const json& a, const json& b) {
  if (a.is_number() != b.is_number()) return a.is_number();
  if (a.is_number()) return a.get<double>() < b.get<double>();
  return a.get<std::string>() < b.get<std::string>();
}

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

json indexLine(const json& row, const IndexLine& line) {
  const double value = figure(row, line.key);
  return {{"ft", value},
          {"index", line.label},
          {"tmr", shapes::TransFloat(value * figure(row, "Hrate"))},
          {"cyl", shapes::TransFloat(value * figure(row, "Srate"))}};
}

}  // namespace

std::expected<json, std::string> getAccuracy(const Rows& rows) {
  json names = json::array();
  std::vector<json> axis;
  for (const json& row : rows) {
    const json name = column(row, "名称");
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    const json date = column(row, "日期");
    if (!date.is_string() && !date.is_number()) return std::unexpected("a report row has no date (日期)");
    if (std::find(axis.begin(), axis.end(), date) == axis.end()) axis.push_back(date);
  }
  std::sort(axis.begin(), axis.end(), axisBefore);

  json series = json::array();
  json values = json::array();
  std::size_t filled = 0;  // axis slots the open series has filled
  auto close = [&] {
    for (; filled < axis.size(); ++filled) values.push_back("");
    series.push_back({{"data", std::move(values)}});
    values = json::array();
    filled = 0;
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0 && column(rows[r], "名称") != column(rows[r - 1], "名称")) close();
    json value = column(rows[r], "准确率");
    if (value.is_null()) value = "";
    const auto slot = static_cast<std::size_t>(
        std::find(axis.begin(), axis.end(), column(rows[r], "日期")) - axis.begin());
    if (slot >= filled) {
      for (; filled < slot; ++filled) values.push_back("");
      filled = slot + 1;
    }
    values.push_back(std::move(value));
  }
  if (rows.empty()) series.push_back(json::object());
  else close();
  return json{{"data1", std::move(names)}, {"data2", json(axis)}, {"data3", std::move(series)}};
}

json getAccuracyV2(const Rows& rows) {
  static const char* const names[5] = {"日期", "field1", "field2", "field3", "field4"};
  return columns(rows, names);
}

json getAccuracyV6(const Rows& rows) {
  static const char* const names[5] = {"牧场", "field1", "field2", "field3", "field4"};
  return columns(rows, names);
}

json getAccuracyV3(const Rows& rows) {
  json list = {{"data1", json::array()}, {"data2", json::array()}, {"data3", json::array()},
               {"data4", json::array()}, {"data5", json::array()}};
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

json getAccuracyV8(const Rows& rows) {
  // The labels as the tables show them: the leading blanks and the bracket styles included.
  static const IndexLine lines[] = {
      {"干物质（kg）", "dry"},         {"粗精比（%）", "jcrate"},        {"日粮成本（元）", "uprice"},
      {"公斤奶成本", "kprice"},        {"粗料中的干物质", "cdry"},       {" 产奶净能（MJ）", "nm"},
      {"奶牛能量单位(NND)", "nuint"},  {"粗蛋白（g）", "cp"},            {"粗蛋白（%DM）", "cpd"},
      {"钙（g）", "ca"},               {"磷（g）", "p"},                 {"产奶净能（Mcal/DM）", "nmd"},
      {"脂肪", "fat"},                 {"淀粉", "starch"},               {"NDF（%DM）", "ndf"},
      {"粗料中的NDF（%DM）", "cndf"},  {" ADF（%DM）", "adf"},           {"钙（%DM）", "cad"},
      {" 磷（%DM）", "pd"},            {"(3.5)FCR(kg/DM)", "trans35f"},  {"(4.0)FCR(kg/DM)", "trans4f"}};
  json data = json::array();
  for (const json& row : rows) {
    for (const IndexLine& line : lines) data.push_back(indexLine(row, line));
  }
  return {{"data", std::move(data)}};
}

void processAnalysis(json& list, const std::string& weightjson, const Rows& rows) {
  json weights = json::parse(weightjson, nullptr, false);
  if (!weights.is_array()) weights = json::array();
  json times = json::array(), curve = json::array(), planned = json::array(), loaded = json::array();
  for (const json& w : weights) {
    const json mt = w.is_object() ? column(w, "mt") : json();
    times.push_back(mt);
    curve.push_back({mt, w.is_object() ? column(w, "w") : json()});
  }
  for (const json& row : rows) {
    planned.push_back({column(row, "timedate"), column(row, "lweight")});
    loaded.push_back({column(row, "intime"), column(row, "actualweight"), column(row, "allname"), column(row, "fname")});
  }
  list["data1"] = std::move(times);
  list["data2"] = std::move(planned);
  list["data3"] = std::move(curve);
  list["data5"] = std::move(loaded);
}

}  // namespace reports
