/*
 * Turns a farm's requirement formulas into the nutrient needs of one cow group. CalNUR walks the
 * formula rows, and PraseFormula has formulaText write the group's figures into each expression
 * before evaluate computes it. Numbers are summed under the key nutrientKey finds, texts are kept
 * under the row's note, and shares of dry matter are derived once all rows are in. Separately,
 * switchname gives a key its label and place from the slots table.
 */
#include "nutrition/requirement.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "host/logging.hpp"
#include "shapes/rows.hpp"

namespace nutrition {
namespace {

// The shortest plain decimal that reads back as the same double: no exponent.
std::string plainDecimal(double value) {
  // Fixed notation can need over 300 characters for very large or very small doubles, hence the
  // size.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(text, end);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is not itself searched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// An entry's position in slots is the slot number switchname returns, so reordering the table
// renumbers the answer.
struct Slot {
  const char* key;
  const char* label;
};
// The labels are shown as they stand: the blank before 钙 and the tab after 公斤奶成本(元) included.
constexpr std::array<Slot, 21> slots{{
    {"dry", "干物质（kg）"},
    {"nm", "产奶净能（MJ）"},
    {"nuint", "奶牛能量单位(NND)"},
    {"cp", "粗蛋白（g）"},
    {"ca", " 钙（g）"},
    {"p", "磷（g）"},
    {"nmd", "产奶净能（MCal/DM）"},
    {"cpd", "粗蛋白(%DM)"},
    {"fat", "脂肪"},
    {"starch", "淀粉"},
    {"ndf", "NDF（%DM）"},
    {"cndf", "粗料中的NDF（%DM）"},
    {"adf", "ADF（%DM）"},
    {"cad", " 钙(%DM)"},
    {"pd", "磷(%DM)"},
    {"trans35f", "(3.5)饲料转化效率（kg/DM）"},
    {"trans4f", "(4.0)饲料转化效率（kg/DM）"},
    {"jcrate", "精粗比"},
    {"uprice", "日粮成本(元)"},
    {"upriced", "干物质成本（元/公斤）"},
    {"kprice", "公斤奶成本(元)\t"},
}};

}  // namespace

std::string formulaText(std::string formula, const Nur& nur) {
  // Product 30 and Fat 4 give 10.5 + 30 * 0.6 = 28.5.
  const double standardMilk = 0.35 * nur.Product + nur.Product * (15 * nur.Fat / 100);
  // No name here contains another; if one is added that does, the longer must come first or its
  // inner part is replaced.
  const std::pair<const char*, double> figures[] = {
      {"日增重", nur.Dayw},      {"怀孕天数", nur.Dayspre}, {"产量", nur.Product},    {"乳脂率", nur.Fat},
      {"乳蛋白率", nur.Pro},     {"乳糖率", nur.Lactose},   {"标准乳", standardMilk}, {"泌乳天数", nur.Avgdim},
      {"月龄", nur.Avgmonthage}, {"温度", nur.Tem},         {"胎次", nur.Fetal},      {"体重", nur.Bw},
  };
  for (const auto& [name, value] : figures) replaceAll(formula, name, plainDecimal(value));
  // Math.pow(2, 3) reaches evaluate as Mathpow(2, 3).
  for (const char* call : {"pow", "round", "log", "exp"}) {
    replaceAll(formula, std::string("Math.") + call, std::string("Math") + call);
  }
  return formula;
}

Evaluated PraseFormula(const std::string& formula, const Nur& nur) {
  auto value = evaluate(formulaText(formula, nur));
  if (!value) return {0.0, value.error()};
  if (std::holds_alternative<std::monostate>(*value)) return {0.0, std::nullopt};
  return {std::move(*value), std::nullopt};
}

// The match is exact, and a key need not have a slot: "nfc" has none, so switchname puts it in
// slot 21.
std::string nutrientKey(const std::string& nutrition) {
  static const std::map<std::string, std::string> keys{
      {"干物质", "dry"},
      {"粗蛋白", "cp"},
      {"钙", "ca"},
      {"磷", "p"},
      {"能量", "nm"},
      {"脂肪", "fat"},
      {"淀粉", "starch"},
      {"ADF %DM", "adf"},
      {"NDF %DM", "ndf"},
      {"NFC %DM", "nfc"},
      {"粗料比例", "jcrate"},
      {"粗料中的NDF %DM", "cndf"},
      {"饲料转化效率，标准乳/干物质", "trans4f"},
      {"饲料转化效率，标准乳/干物质3.5", "trans35f"},
  };
  auto found = keys.find(nutrition);
  return found == keys.end() ? std::string{} : found->second;
}

std::pair<std::string, int> switchname(const std::string& key) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (key == slots[i].key) return {slots[i].label, static_cast<int>(i)};
  }
  return {key, 21};
}

std::expected<nlohmann::json, ExprError> CalNUR(const std::vector<FormulaRow>& rows, const Nur& nur) {
  std::map<std::string, double> amounts;
  std::map<std::string, std::string> texts;
  for (const FormulaRow& row : rows) {
    if (row.type == 0) {
      texts[row.note] = row.formula;
      continue;
    }
    Evaluated result = PraseFormula(row.formula, nur);
    if (result.error) {
      if (result.error->wrongArgument) return std::unexpected(*result.error);
      // Other errors are only logged: the value is then 0.0, so the row adds nothing and the
      // remaining rows still count.
      logging::Error("PraseFormula err", result.error->text, row.nutrition);
    }
    if (const auto* number = std::get_if<double>(&result.value)) {
      const std::string key = nutrientKey(row.nutrition);
      // Rows of the same nutrient add up: 1000 and 500 give 1500. Names without a key are dropped.
      if (!key.empty()) amounts[key] += *number;
    } else if (const auto* text = std::get_if<std::string>(&result.value)) {
      texts[row.note] = *text;
    }
  }
  // Looks up without inserting, so a nutrient no row supplied does not appear in the answer.
  auto amount = [&](const char* key) {
    auto found = amounts.find(key);
    return found == amounts.end() ? 0.0 : found->second;
  };
  const double dry = amount("dry");
  const bool hasDry = dry != 0;
  // Grams per kilogram to percent: 3000 g in 20 kg is 150 g/kg, or 15 %. Without dry matter all
  // five derived figures are 0, even nuint, which does not divide by it.
  amounts["cpd"] = hasDry ? amount("cp") / dry / 10 : 0;
  amounts["cad"] = hasDry ? amount("ca") / dry / 10 : 0;
  amounts["pd"] = hasDry ? amount("p") / dry / 10 : 0;
  amounts["nuint"] = hasDry ? amount("nm") / 3.138 : 0;
  amounts["nmd"] = hasDry ? amount("nm") * 0.2389 / dry : 0;

  nlohmann::json requirement = nlohmann::json::object();
  for (const auto& [key, value] : amounts) requirement[key] = shapes::TransFloat(value);
  // Later writes win: a note equal to a nutrient key replaces its number, and the blank prices
  // replace both.
  for (const auto& [key, text] : texts) requirement[key] = text;
  for (const char* price : {"uprice", "upriced", "kprice"}) requirement[price] = "";
  return requirement;
}

}  // namespace nutrition
