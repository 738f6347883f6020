#pragma once
// A small expression evaluator for the requirement formulas farms keep in
// the database: numbers and text literals, arithmetic, comparisons, logic,
// the conditional a ? b : c, parentheses and calls of the functions below.
// There are no variables: the caller has written the figures into the text.
//
// Functions: strlen(text) (bytes), Mathpow(x, y), Mathround(x) (halves away
// from zero), Mathlog(x) (natural), Mathexp(x).
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace nutrition {

// What an expression gives: a number, a text or a truth value; monostate for an empty expression.
using ExprValue = std::variant<std::monostate, double, std::string, bool>;

struct ExprError {
  std::string text;
  // A function given a value of the wrong kind: the stored formula itself is
  // wrong for this server, and the request fails as a whole.
  bool wrongArgument = false;
};

// Parses and evaluates; a number that is not finite (a division by 0, the
// logarithm of 0) is an error, never a result, and a step that gives NaN is an
// error wherever it stands, inside a comparison too. Of a ? b : c only the
// branch taken is evaluated; the other one is parsed and nothing more.
std::expected<ExprValue, ExprError> evaluate(std::string_view expression);

}  // namespace nutrition
