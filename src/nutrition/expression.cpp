/*
 * Turns the text of a formula into a number, a text or a truth value in one pass, with no syntax
 * tree in between. Control descends from the loosest operator to the tightest; the binary levels
 * ask the next level for operands and fold them from the left as operators are read. The levels
 * share one read position, a depth counter and a skip flag. The first error is handed up and ends
 * the evaluation, so depth and flag need no repair after a failure. Infinities may pass between
 * steps and are refused only as the final result.
 */
#include "nutrition/expression.hpp"

#include <charconv>
#include <cmath>
#include <compare>
#include <vector>

namespace nutrition {
namespace {

// Nesting deeper than this is refused instead of exhausting the stack.
constexpr int maxDepth = 200;

using Result = std::expected<ExprValue, ExprError>;

// Leaves wrongArgument false; call() builds its errors directly where that flag must be true.
ExprError fail(std::string text) { return ExprError{std::move(text), false}; }

// A step that gives NaN (a negative number to a fractional power, the
// logarithm of a negative number, 0 × an infinity) fails where it stands:
// NaN compares with nothing, so it must never reach a comparison or a sum.
Result numberOf(double x) {
  // Only NaN stops here. 1 / 0 gives an infinity and goes on, so 1 / 0 > 5 is true, while 0 / 0
  // and 5 % 0 fail.
  if (std::isnan(x)) return std::unexpected(fail("a step of the formula is not a number (NaN)"));
  return ExprValue{x};
}

const char* kindOf(const ExprValue& v) {
  if (std::holds_alternative<double>(v)) return "number";
  if (std::holds_alternative<std::string>(v)) return "text";
  if (std::holds_alternative<bool>(v)) return "truth value";
  return "nothing";
}

// Bytes from 0x80 up count as letters, so a name in UTF-8 is read whole and quoted whole in the
// error text. A digit may follow but not start a name, which keeps names apart from numbers.
bool isNameByte(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// Recursive descent over the text, evaluating as it goes. Lowest precedence
// first: ?:, ||, &&, == !=, < <= > >=, + -, * / %, unary - + !, primaries.
// The branch of a ?: that is not taken is only parsed: while skipping_ is set
// nothing is checked or called, and every value is monostate.
class Evaluator {
 public:
  // Keeps a view, not a copy: the text must outlive the evaluator.
  explicit Evaluator(std::string_view text) : text_(text) {}

  Result run() {
    skipBlanks();
    if (pos_ == text_.size()) return ExprValue{};
    auto value = conditional();
    if (!value) return value;
    skipBlanks();
    // A complete expression must use up the text. In "1 2" the first number is a valid value, and
    // only this test refuses the rest.
    if (pos_ != text_.size())
      return std::unexpected(fail("unexpected \"" + std::string(text_.substr(pos_, 12)) + "\""));
    return value;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Blanks are consumed even when the token does not match, which is harmless because each caller
  // would skip them too. The position moves past the token only on a match.
  bool take(std::string_view token) {
    skipBlanks();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // An operator that is not the start of a longer one ("<" but not "<=").
  bool takeAlone(char op) {
    skipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != op) return false;
    // "1 += 2" therefore stops at "+= 2" and is reported there, instead of being read as a plus
    // followed by something odd.
    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') return false;
    ++pos_;
    return true;
  }

  Result conditional() {
    // One pair of parentheses costs two levels, one here and one in unary(). A number inside 99
    // pairs peaks at 200 and passes; with 100 pairs the count reaches 201 and is refused.
    if (++depth_ > maxDepth) return std::unexpected(fail("expression nested too deeply"));
    auto condition = logicalOr();
    if (condition && take("?")) {
      bool truth = false;
      if (!skipping_) {
        const bool* t = std::get_if<bool>(&*condition);
        if (!t)
          return std::unexpected(fail(std::string("a condition must be a truth value, not a ") + kindOf(*condition)));
        truth = *t;
      }
      // Both branches are read whatever the condition gives, because the position must move past
      // them; a syntax error in the branch not taken still fails the formula. Each branch is a
      // full conditional, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
      auto yes = branch(!truth);
      if (!yes) return yes;
      if (!take(":")) return std::unexpected(fail("\":\" expected"));
      auto no = branch(truth);
      if (!no) return no;
      condition = skipping_ ? ExprValue{} : truth ? std::move(yes) : std::move(no);
    }
    --depth_;
    return condition;
  }

  // One branch of a ?:, evaluated only when it is taken.
  Result branch(bool skip) {
    // The old flag is restored rather than cleared: a ?: inside a skipped branch must not switch
    // evaluation back on for the rest of that branch.
    const bool outer = skipping_;
    skipping_ = outer || skip;
    auto value = conditional();
    skipping_ = outer;
    return value;
  }

  // Shared loop of || and &&; next is the tighter level that supplies the operands. There is no
  // short circuit: the right side is evaluated even when the left one decides, so false &&
  // strlen(1) == 0 fails on the strlen. Only ?: protects a part from being evaluated.
  template <class Next>
  Result logical(const char* op, bool isAnd, Next next) {
    auto left = (this->*next)();
    while (left && take(op)) {
      auto right = (this->*next)();
      if (!right) return right;
      if (skipping_) {
        left = ExprValue{};
        continue;
      }
      const bool* a = std::get_if<bool>(&*left);
      const bool* b = std::get_if<bool>(&*right);
      if (!a || !b) return std::unexpected(fail(std::string("\"") + op + "\" needs truth values"));
      left = ExprValue{isAnd ? (*a && *b) : (*a || *b)};
    }
    return left;
  }
  Result logicalOr() { return logical("||", false, &Evaluator::logicalAnd); }
  Result logicalAnd() { return logical("&&", true, &Evaluator::comparison); }

  Result comparison() {
    auto left = additive();
    // All six comparisons share this level and group from the left. 1 < 2 == true compares the
    // outcome of 1 < 2 with true and holds; 1 < 2 < 3 fails, as it compares a truth value with a
    // number.
    while (left) {
      std::string op;
      for (const char* candidate : {"==", "!=", "<=", ">="}) {
        if (take(candidate)) {
          op = candidate;
          break;
        }
      }
      if (op.empty()) {
        if (takeAlone('<'))
          op = "<";
        else if (takeAlone('>'))
          op = ">";
        else
          break;
      }
      auto right = additive();
      if (!right) return right;
      if (skipping_) {
        left = ExprValue{};
        continue;
      }
      auto compared = compare(*left, *right, op);
      if (!compared) return compared;
      left = std::move(compared);
    }
    return left;
  }

  static Result compare(const ExprValue& a, const ExprValue& b, const std::string& op) {
    // Kinds are not converted: 1 == "1" is an error, not false. Past this test the std::get calls
    // on b cannot throw.
    if (a.index() != b.index()) {
      return std::unexpected(fail(std::string("cannot compare a ") + kindOf(a) + " with a " + kindOf(b)));
    }
    int order = 0;  // -1, 0, 1
    if (const auto* x = std::get_if<double>(&a)) {
      const std::partial_ordering o = *x <=> std::get<double>(b);
      if (o == std::partial_ordering::unordered) return std::unexpected(fail("NaN cannot be compared"));
      order = o < 0 ? -1 : o > 0 ? 1 : 0;
    } else if (const auto* s = std::get_if<std::string>(&a)) {
      // Texts compare byte by byte, so "10" < "9" holds although the numbers order the other way.
      const int c = s->compare(std::get<std::string>(b));
      order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else if (const auto* t = std::get_if<bool>(&a)) {
      if (op != "==" && op != "!=") return std::unexpected(fail("truth values have no order"));
      order = *t == std::get<bool>(b) ? 0 : 1;
    }
    if (op == "==") return ExprValue{order == 0};
    if (op == "!=") return ExprValue{order != 0};
    if (op == "<") return ExprValue{order < 0};
    if (op == "<=") return ExprValue{order <= 0};
    if (op == ">") return ExprValue{order > 0};
    return ExprValue{order >= 0};
  }

  Result additive() {
    auto left = multiplicative();
    while (left) {
      char op = 0;
      if (takeAlone('+'))
        op = '+';
      else if (takeAlone('-'))
        op = '-';
      else
        break;
      auto right = multiplicative();
      if (!right) return right;
      if (skipping_) {
        left = ExprValue{};
        continue;
      }
      const auto* sa = std::get_if<std::string>(&*left);
      const auto* sb = std::get_if<std::string>(&*right);
      // Plus joins two texts; a text beside a number falls through to bothNumbers and fails.
      if (op == '+' && sa && sb) {
        left = ExprValue{*sa + *sb};
        continue;
      }
      auto numbers = bothNumbers(*left, *right, op);
      if (!numbers) return std::unexpected(numbers.error());
      // A NaN makes left an error, which ends the loop and is returned. Folding from the left
      // makes 10 - 3 - 2 equal 5.
      left = numberOf(op == '+' ? numbers->first + numbers->second : numbers->first - numbers->second);
    }
    return left;
  }

  Result multiplicative() {
    auto left = unary();
    while (left) {
      char op = 0;
      if (takeAlone('*'))
        op = '*';
      else if (takeAlone('/'))
        op = '/';
      else if (takeAlone('%'))
        op = '%';
      else
        break;
      auto right = unary();
      if (!right) return right;
      if (skipping_) {
        left = ExprValue{};
        continue;
      }
      auto numbers = bothNumbers(*left, *right, op);
      if (!numbers) return std::unexpected(numbers.error());
      const auto [a, b] = *numbers;
      // The remainder works on fractions and takes the sign of the left operand: 5.5 % 2 is 1.5
      // and -5 % 3 is -2.
      left = numberOf(op == '*' ? a * b : op == '/' ? a / b : std::fmod(a, b));
    }
    return left;
  }

  static std::expected<std::pair<double, double>, ExprError> bothNumbers(const ExprValue& a, const ExprValue& b,
                                                                         char op) {
    const auto* x = std::get_if<double>(&a);
    const auto* y = std::get_if<double>(&b);
    if (!x || !y) {
      // Names the first operand that is not a number: b when a is one, otherwise a.
      return std::unexpected(fail(std::string("\"") + op + "\" needs numbers, not a " + kindOf(x ? b : a)));
    }
    return std::pair{*x, *y};
  }

  Result unary() {
    // Signs recurse without passing conditional(), so a long row of them has to be counted here as
    // well.
    if (++depth_ > maxDepth) return std::unexpected(fail("expression nested too deeply"));
    Result value;
    if (takeAlone('-') || takeAlone('+')) {
      // takeAlone has just stepped over the sign, so it is the byte before the position.
      const bool negate = text_[pos_ - 1] == '-';
      value = unary();
      if (value && !skipping_) {
        if (!std::holds_alternative<double>(*value)) {
          return std::unexpected(fail(std::string("a sign needs a number, not a ") + kindOf(*value)));
        }
        if (negate) value = ExprValue{-std::get<double>(*value)};
      }
    } else if (takeAlone('!')) {
      value = unary();
      if (value && !skipping_) {
        if (!std::holds_alternative<bool>(*value)) {
          return std::unexpected(fail(std::string("\"!\" needs a truth value, not a ") + kindOf(*value)));
        }
        value = ExprValue{!std::get<bool>(*value)};
      }
    } else {
      value = primary();
    }
    --depth_;
    return value;
  }

  Result primary() {
    skipBlanks();
    if (pos_ >= text_.size()) return std::unexpected(fail("unexpected end of the expression"));
    // Read before take("("), which may move the position.
    const char c = text_[pos_];
    if (take("(")) {
      auto inner = conditional();
      if (!inner) return inner;
      if (!take(")")) return std::unexpected(fail("\")\" expected"));
      return inner;
    }
    if (c == '\'' || c == '"') return text(c);
    if ((c >= '0' && c <= '9') || c == '.') return number();
    if (isNameByte(c, true)) return nameOrCall();
    return std::unexpected(fail("unexpected \"" + std::string(text_.substr(pos_, 12)) + "\""));
  }

  Result number() {
    double value = 0;
    const char* begin = text_.data() + pos_;
    // Stops at the first byte that cannot belong to the number: "1.2.3" gives 1.2 and leaves ".3"
    // for run() to refuse. A value beyond the range of double, such as 1e999, is an error here.
    auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value);
    if (ec != std::errc{}) return std::unexpected(fail("bad number \"" + std::string(text_.substr(pos_, 12)) + "\""));
    pos_ += static_cast<std::size_t>(end - begin);
    return ExprValue{value};
  }

  Result text(char quote) {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return ExprValue{std::move(out)};
      }
      // A backslash makes the next byte literal, whichever it is: \' gives a quote and \n gives
      // the letter n, not a line break.
      if (c == '\\' && pos_ + 1 < text_.size()) c = text_[++pos_];
      out += c;
    }
    return std::unexpected(fail("unterminated text"));
  }

  Result nameOrCall() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNameByte(text_[pos_], pos_ == start)) ++pos_;
    const std::string name(text_.substr(start, pos_ - start));
    // Tested before the parenthesis, so neither word can name a function.
    if (name == "true" || name == "false") return ExprValue{name == "true"};
    if (!take("(")) {
      if (skipping_) return ExprValue{};
      return std::unexpected(fail("unknown name \"" + name + "\""));
    }
    std::vector<ExprValue> args;
    if (!take(")")) {
      do {
        auto arg = conditional();
        if (!arg) return arg;
        args.push_back(std::move(*arg));
      } while (take(","));
      if (!take(")")) return std::unexpected(fail("\")\" expected after the arguments of " + name));
    }
    // The arguments had to be parsed to find the closing parenthesis, but in a skipped branch the
    // function's name and argument count go unchecked.
    if (skipping_) return ExprValue{};
    return call(name, args);
  }

  static Result call(const std::string& name, const std::vector<ExprValue>& args) {
    auto count = [&](std::size_t n) -> std::expected<void, ExprError> {
      if (args.size() != n) {
        return std::unexpected(
            fail(name + " takes " + std::to_string(n) + " argument(s), not " + std::to_string(args.size())));
      }
      return {};
    };
    // Indexes args unchecked, so count() must have passed first.
    auto numberAt = [&](std::size_t i) -> std::expected<double, ExprError> {
      if (const auto* x = std::get_if<double>(&args[i])) return *x;
      return std::unexpected(ExprError{name + " needs a number, not a " + std::string(kindOf(args[i])), true});
    };
    if (name == "strlen") {
      if (auto ok = count(1); !ok) return std::unexpected(ok.error());
      const auto* s = std::get_if<std::string>(&args[0]);
      if (!s) return std::unexpected(ExprError{"strlen needs a text, not a " + std::string(kindOf(args[0])), true});
      return ExprValue{static_cast<double>(s->size())};
    }
    const bool two = name == "Mathpow";
    if (!two && name != "Mathround" && name != "Mathlog" && name != "Mathexp") {
      return std::unexpected(fail("unknown function \"" + name + "\""));
    }
    if (auto ok = count(two ? 2 : 1); !ok) return std::unexpected(ok.error());
    auto x = numberAt(0);
    if (!x) return std::unexpected(x.error());
    if (two) {
      auto y = numberAt(1);
      if (!y) return std::unexpected(y.error());
      return numberOf(std::pow(*x, *y));
    }
    if (name == "Mathround") return ExprValue{std::round(*x)};  // halves away from zero
    if (name == "Mathlog") return numberOf(std::log(*x));
    return ExprValue{std::exp(*x)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool skipping_ = false;
};

}  // namespace

// Text, truth value and the monostate of an empty expression pass unchanged; the result owns its
// text and may outlive the expression.
std::expected<ExprValue, ExprError> evaluate(std::string_view expression) {
  auto value = Evaluator(expression).run();
  if (value) {
    if (const auto* x = std::get_if<double>(&*value); x && !std::isfinite(*x)) {
      return std::unexpected(fail("the result is not a finite number"));
    }
  }
  return value;
}

}  // namespace nutrition
