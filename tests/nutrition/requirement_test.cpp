// Requirements from formulas as pure functions of the group's figures.
#include "nutrition/requirement.hpp"

#include "shapes/rows.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nutrition;
using nlohmann::json;

TEST(Requirement, FiguresAreWrittenIntoTheFormula) {
  Nur nur;
  nur.Product = 30;
  nur.Fat = 4;
  nur.Bw = -3.5;
  nur.Dayw = 0.1;
  // A number this small is commonly printed as 1e-07; the formula text must show 0.0000001
  // instead.
  nur.Avgdim = 1e-7;
  // Standard milk 0.35 × 30 + 30 × (15 × 4 / 100) = 28.5; no exponents; longer names first in order.
  EXPECT_EQ(formulaText("标准乳", nur), "28.5");
  // Figures go in bare, so the negative weight gets no parentheses of its own.
  EXPECT_EQ(formulaText("体重*日增重+泌乳天数", nur), "-3.5*0.1+0.0000001");
  // The dot after Math is dropped, while the group's names inside the arguments still turn into
  // figures.
  EXPECT_EQ(formulaText("Math.round(产量)+Math.pow(2,乳脂率)+Math.log(1)+Math.exp(0)", nur),
            "Mathround(30)+Mathpow(2,4)+Mathlog(1)+Mathexp(0)");

  EXPECT_EQ(std::get<double>(PraseFormula("标准乳 * 2", nur).value), 57.0);
  // Halves round away from zero: -2.5 gives -3, where JavaScript's Math.round would give -2.
  EXPECT_EQ(std::get<double>(PraseFormula("Math.round(-2.5)", nur).value), -3.0);
  EXPECT_EQ(std::get<double>(PraseFormula("Mathround(2.5)", nur).value), 3.0);
  // A failed formula and an empty one both yield 0.0, so callers must look at the error flag to
  // tell them apart.
  const Evaluated broken = PraseFormula("体况 + 1", nur);
  EXPECT_TRUE(broken.error);
  EXPECT_EQ(broken.value, ExprValue{0.0});
  const Evaluated empty = PraseFormula("", nur);
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(empty.value, ExprValue{0.0});
}

TEST(Requirement, SumsNutrientsAndDerivesConcentrations) {
  const std::vector<FormulaRow> rows{
      {"干物质", "20", 1, ""},
      {"粗蛋白", "1000 * 3", 1, ""},
      {"钙", "60", 1, ""},
      {"钙", "20.5", 1, ""},
      {"能量", "140", 1, ""},
      {"磷", "1 / 0", 1, ""},  // not finite: logged, counts 0
      {"未知", "99", 1, ""},   // a name outside the table adds nothing
      {"评价", "产量 > 25 ? '高产' : '低产'", 1, "level"},
      {"说明", "先粗后精", 0, "advice"},  // a text row, not evaluated
      {"脂肪", "3 > 2", 1, ""},           // a truth value is ignored
      {"日粮成本", "5", 0, "uprice"},     // the price keys stay empty
  };
  Nur nur;
  nur.Product = 30;
  auto requirement = CalNUR(rows, nur);
  ASSERT_TRUE(requirement);
  // Rows of one name add up: 60 + 20.5 = 80.5 g of calcium, which in 20 kg of dry matter is 80.5 /
  // 20000 = 0.4025 %, written as 0.403. The production of 30 is over 25, which picks 高产.
  EXPECT_EQ(*requirement, (json{{"dry", 20.0},
                                {"cp", 3000.0},
                                {"ca", 80.5},
                                {"nm", 140.0},
                                {"p", 0.0},
                                {"cpd", 15.0},
                                {"cad", 0.403},
                                {"pd", 0.0},
                                {"nuint", 44.614},
                                {"nmd", 1.672},
                                {"level", "高产"},
                                {"advice", "先粗后精"},
                                {"uprice", ""},
                                {"upriced", ""},
                                {"kprice", ""}}));
}

TEST(Requirement, NoDryMatterMeansNoConcentrations) {
  auto requirement = CalNUR({{"粗蛋白", "3000", 1, ""}, {"能量", "140", 1, ""}}, Nur{});
  ASSERT_TRUE(requirement);
  for (const char* key : {"cpd", "cad", "pd", "nuint", "nmd"}) EXPECT_EQ((*requirement)[key], 0.0) << key;
  // contains is used because [] on this non-const json would add the missing key as null.
  EXPECT_FALSE(requirement->contains("dry"));
}

TEST(Requirement, AFunctionGivenTheWrongKindFailsTheWhole) {
  // The dry matter row is fine by itself, yet one strlen given a number voids the result, unlike 1
  // / 0, which counts as 0 in its own row.
  auto requirement = CalNUR({{"干物质", "20", 1, ""}, {"钙", "strlen(3)", 1, ""}}, Nur{});
  ASSERT_FALSE(requirement);
  EXPECT_TRUE(requirement.error().wrongArgument);
}

TEST(Requirement, ANaNCountsZeroAndAnUntakenBranchIsNotEvaluated) {
  Nur nur;
  nur.Dayw = -0.5;  // a negative gain to the power 0.75 is NaN
  // NaN >= 0 is false, which would pick 6; the expected 0 shows that the NaN voids the row
  // instead. strlen(5) would fail the whole calculation if its branch were evaluated.
  auto requirement =
      CalNUR({{"干物质", "Mathpow(日增重, 0.75) >= 0 ? 5 : 6", 1, ""}, {"钙", "1>0 ? 5 : strlen(5)", 1, ""}}, nur);
  ASSERT_TRUE(requirement) << requirement.error().text;
  EXPECT_EQ((*requirement)["dry"], 0.0);
  EXPECT_EQ((*requirement)["ca"], 5.0);
}

TEST(Requirement, LabelsAndSlots) {
  const struct {
    const char* key;
    const char* label;
    int slot;
  } cases[] = {
      {"dry", "干物质（kg）", 0},         {"ca", " 钙（g）", 4}, {"cad", " 钙(%DM)", 13}, {"jcrate", "精粗比", 17},
      {"kprice", "公斤奶成本(元)\t", 20}, {"nfc", "nfc", 21},
  };
  // nfc comes back as its own label. Spaces and the tab are part of the labels and are compared
  // too.
  for (const auto& c : cases) EXPECT_EQ(switchname(c.key), std::make_pair(std::string(c.label), c.slot)) << c.key;
  EXPECT_EQ(shapes::TransFloat(44.6143), 44.614);
  EXPECT_EQ(shapes::TransFloat(1.0005), 1.0);  // 1.0005 is stored as 1.000499999…
}

}  // namespace
