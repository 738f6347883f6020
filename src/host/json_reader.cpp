#include "host/json_reader.hpp"

#include <algorithm>
#include <vector>

namespace host {
namespace {

using nlohmann::json;

// Where an offset lies, as a person counts: line and column from 1.
std::string lineAndColumn(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lastBreak = before.rfind('\n');
  const std::size_t column = lastBreak == std::string_view::npos ? offset + 1 : offset - lastBreak;
  return "line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

// Builds the tree as the parser reports values, refusing the value that
// would pass a cap. Texts and keys are moved into the tree, not copied.
class Tree {
 public:
  Tree(json& root, const JsonLimits& limits) : root_(root), limits_(limits) {}
  std::optional<JsonError::Kind> refused;

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(json::number_integer_t v) { return add(v); }
  bool number_unsigned(json::number_unsigned_t v) { return add(v); }
  bool number_float(json::number_float_t v, const std::string&) { return add(v); }
  bool string(std::string& v) { return add(std::move(v)); }
  bool binary(json::binary_t& v) { return add(std::move(v)); }  // never in a JSON text
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool key(std::string& k) {
    member_ = &(*open_.back())[std::move(k)];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const json::exception& e) {
    failedAt = position;
    lastToken = token.size();
    outOfRange = e.id == 406;  // the library's number that a double cannot hold
    return false;
  }
  std::size_t failedAt = 0;  // bytes read, the offending one included
  std::size_t lastToken = 0;
  bool outOfRange = false;

 private:
  template <class V>
  bool add(V&& v) {
    if (static_cast<int>(open_.size()) > limits_.maxDepth) return refuse(JsonError::Kind::TooDeep);
    if (++values_ > limits_.maxValues) return refuse(JsonError::Kind::TooManyValues);
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      last_ = &root_;
    } else if (open_.back()->is_array()) {
      last_ = &open_.back()->emplace_back(std::forward<V>(v));
    } else {
      *member_ = json(std::forward<V>(v));
      last_ = member_;
    }
    return true;
  }
  bool open(json::value_t type) {
    if (!add(type)) return false;
    open_.push_back(last_);
    return true;
  }
  bool refuse(JsonError::Kind kind) {
    refused = kind;
    return false;
  }

  json& root_;
  const JsonLimits& limits_;
  std::vector<json*> open_;  // the arrays and objects not yet closed, outermost first
  json* member_ = nullptr;   // the object member the next value goes to
  json* last_ = nullptr;
  std::size_t values_ = 0;
};

}  // namespace

std::expected<json, JsonError> readJson(std::string_view text, const JsonLimits& limits) {
  json root;
  Tree tree(root, limits);
  if (json::sax_parse(text.data(), text.data() + text.size(), &tree)) return root;
  if (tree.refused == JsonError::Kind::TooDeep) {
    return std::unexpected(
        JsonError{*tree.refused, 0, "json: nested deeper than " + std::to_string(limits.maxDepth) + " levels"});
  }
  if (tree.refused == JsonError::Kind::TooManyValues) {
    return std::unexpected(
        JsonError{*tree.refused, 0, "json: more than " + std::to_string(limits.maxValues) + " values"});
  }
  if (tree.outOfRange) {  // the number read whole: where it begins
    const std::size_t begins = tree.failedAt >= tree.lastToken ? tree.failedAt - tree.lastToken : 0;
    return std::unexpected(JsonError{JsonError::Kind::NumberRange, begins,
                                     "json: a number out of range at " + lineAndColumn(text, begins)});
  }
  const std::size_t offset = tree.failedAt > 0 ? tree.failedAt - 1 : 0;
  if (offset >= text.size()) {
    return std::unexpected(
        JsonError{JsonError::Kind::Truncated, text.size(), "json: the text ends before its value does"});
  }
  return std::unexpected(
      JsonError{JsonError::Kind::Syntax, offset, "json: not JSON from " + lineAndColumn(text, offset) + " on"});
}

}  // namespace host
