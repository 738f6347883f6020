// The formula evaluator as a pure function: one table of expressions.
#include "nutrition/expression.hpp"

#include <gtest/gtest.h>

namespace {

using nutrition::evaluate;
using nutrition::ExprValue;

struct Case {
  const char* expression;
  ExprValue value;  // expected, when it evaluates
  bool fails = false;
  bool wrongArgument = false;
};

const Case cases[] = {
    // precedence and associativity
    {"1 + 2 * 3", 7.0},
    {"(1 + 2) * 3", 9.0},
    {"10 - 4 - 3", 3.0},
    {"2 * 3 / 4", 1.5},
    {"7 % 4 + 1", 4.0},
    {"-2 * -3", 6.0},
    {"10--3.5", 13.5},  // a negative figure written after a minus
    {"1+-2", -1.0},
    {"0.5*.5", 0.25},
    {"1e3 / 8", 125.0},
    // comparisons, logic and the conditional
    {"3 > 2", true},
    {"3 >= 3 && 2 < 1", false},
    {"1 == 1 || 1 != 1", true},
    {"!(2 <= 1)", true},
    {"'a' < 'b'", true},
    {"5 > 3 ? 10 : 20", 10.0},
    {"5 < 3 ? 10 : 1 > 0 ? 30 : 40", 30.0},
    // texts
    {"'正常'", std::string("正常")},
    {"\"a\" + 'b'", std::string("ab")},
    {"3 > 2 ? '偏高' : '偏低'", std::string("偏高")},
    {"", ExprValue{}},
    {"   ", ExprValue{}},
    // the five functions; rounding of halves away from zero both ways
    {"strlen('钙')", 3.0},
    {"Mathpow(2, 10)", 1024.0},
    {"Mathround(2.5)", 3.0},
    {"Mathround(-2.5)", -3.0},
    {"Mathround(2.49)", 2.0},
    {"Mathlog(Mathexp(2))", 2.0},
    {"Mathexp(0) + Mathlog(1)", 1.0},
    // failures: not finite, unknown names, malformed text, wrong calls
    {"1 / 0", {}, true},
    {"0 / 0", {}, true},
    {"Mathlog(0)", {}, true},
    {"胎次 * 2", {}, true},
    {"x + 1", {}, true},
    {"1 +", {}, true},
    {"(1 + 2", {}, true},
    {"1 2", {}, true},
    {"'open", {}, true},
    {"1 = 1", {}, true},
    {"Mathpow(2)", {}, true},
    {"Mathsqrt(4)", {}, true},
    {"'a' * 2", {}, true},
    {"1 && true", {}, true},
    {"1 ? 2 : 3", {}, true},
    {"1 < 'a'", {}, true},
    {"strlen(5)", {}, true, true},
    {"Mathround('2.5')", {}, true, true},
    // NaN fails wherever it arises, inside a comparison too (infinities fail only as the result)
    {"Mathpow(-1, 0.75) >= 0 ? 5 : 6", {}, true},
    {"Mathpow(-8, 1/3) == Mathpow(-8, 1/3)", {}, true},
    {"Mathlog(-1) <= 0", {}, true},
    {"1/0 - 1/0 < 1", {}, true},
    {"0 * (1/0) > 0 ? 1 : 2", {}, true},
    {"5 % 0 == 0", {}, true},
    // only the branch taken is evaluated; the other one must still parse
    {"1 > 0 ? 5 : strlen(5)", 5.0},
    {"1 < 0 ? strlen(5) : 6", 6.0},
    {"1 > 0 ? 5 : Mathpow(-1, 0.5) + x", 5.0},
    {"0 > 1 ? (1 > 0 ? strlen(1) : 'a' * 2) : 3", 3.0},
    {"1 < 0 ? 5 : strlen(5)", {}, true, true},
    {"1 > 0 ? 5 : (1 +", {}, true},
};

TEST(Expression, EvaluatesTheFormulaLanguage) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    auto result = evaluate(c.expression);
    if (c.fails) {
      ASSERT_FALSE(result);
      EXPECT_FALSE(result.error().text.empty());
      EXPECT_EQ(result.error().wrongArgument, c.wrongArgument);
      continue;
    }
    ASSERT_TRUE(result) << result.error().text;
    if (const auto* x = std::get_if<double>(&c.value)) {
      ASSERT_TRUE(std::holds_alternative<double>(*result));
      EXPECT_DOUBLE_EQ(std::get<double>(*result), *x);
    } else {
      EXPECT_EQ(*result, c.value);
    }
  }
}

TEST(Expression, DeepNestingFailsInsteadOfOverflowing) {
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_FALSE(evaluate(deep));
  EXPECT_FALSE(evaluate(std::string(100000, '-') + "1"));
}

}  // namespace
