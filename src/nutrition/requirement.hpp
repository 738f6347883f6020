#pragma once
// The daily nutrient requirement of an average cow of a group, from the
// group's figures and the requirement formulas a farm keeps in tb_formula_d,
// and the labels and answer slots of the nutrient keys.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nutrition/expression.hpp"

namespace nutrition {

// The figures of a cow group.
struct Nur {
  double Avgmonthage = 0, Bw = 0, Dayw = 0, Fetal = 0, Avgdim = 0, Dayspre = 0, Product = 0, Fat = 0, Pro = 0,
         Lactose = 0;
  std::string Source;  // one nutrient name to compute alone; empty for all
  double Tem = 0, Cowsum = 0;
  std::string Cowclass, Cowclassid, Bigcowclass;  // Bigcowclass selects the formulas
};

// The figures' names written into a formula, in the order they are replaced.
std::string formulaText(std::string formula, const Nur& nur);

// One requirement formula for the group: its value, or 0 with the error
// (an empty formula gives 0 without one).
struct Evaluated {
  ExprValue value;
  std::optional<ExprError> error;
};
Evaluated PraseFormula(const std::string& formula, const Nur& nur);

// A row of tb_formula_d.
struct FormulaRow {
  std::string nutrition;  // the nutrient, which decides the key
  std::string formula;    // an expression, or a plain text when type is 0
  int64_t type = 1;
  std::string note;  // the key of a text result
};

// The requirement: nutrient keys to numbers rounded to three decimals, note
// keys to texts, and "uprice", "upriced", "kprice" as empty texts. Fails only
// when a formula calls a function with a value of the wrong kind.
std::expected<nlohmann::json, ExprError> CalNUR(const std::vector<FormulaRow>& rows, const Nur& nur);

// The nutrient key of a nutrient name; empty for names outside the table.
std::string nutrientKey(const std::string& nutrition);

// The display label and answer slot (0…20) of a key; an unknown key is its own label, in slot 21.
std::pair<std::string, int> switchname(const std::string& key);

// The statement that selects the formulas of a class (one nutrient when Source is given).
inline constexpr const char* formulaSelection =
    "select * from tb_formula_d where cowclass = ? and if (?='',''='', nutrition=? ) ORDER BY nutrition";

}  // namespace nutrition
