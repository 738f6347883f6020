#pragma once
// The one way this server reads a JSON text: request bodies, logins, token
// claims, chart designs and layouts stored in the database, the partner
// platform's and WeChat's answers. A text from outside may be built to exhaust
// the stack or the memory, so reading it is held to two caps, both checked
// while the text is read (nothing past a cap is ever built):
//  - depth: a value inside more than `maxDepth` open arrays and objects is
//    refused (copying and writing JSON recurse once per level);
//  - values: a text of more than `maxValues` values in all (every null,
//    boolean, number, text, array and object counts one, at any depth; an
//    object member's key comes with its value) is refused. A value costs up
//    to about 100 bytes in the tree ("{}" in an array), so the default holds
//    the tree of any text to about 15 MiB: a body at the 16 MiB body limit
//    packed with the cheapest values costs no more than reading the body.
// Failures carry a text of our own (never the library's), which says where
// the text stops being JSON.
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

constexpr int jsonMaxDepth = 512;
constexpr std::size_t jsonMaxValues = 150000;

struct JsonLimits {
  int maxDepth = jsonMaxDepth;
  std::size_t maxValues = jsonMaxValues;
};

struct JsonError {
  enum class Kind {
    Syntax,       // not JSON from `offset` on (also bytes that are not UTF-8 in a text)
    Truncated,    // the text ends before its value does (also an empty text)
    NumberRange,  // a number beyond the range of a double (1e999)
    TooDeep,      // nested deeper than the depth cap
    TooManyValues,
  };
  Kind kind;
  std::size_t offset = 0;  // where the text stops being JSON (0 for a cap)
  std::string text;        // for logs and answers: "json: ..."
};

// The value of a JSON text (one value, nothing but blanks after it), or why it is not one.
std::expected<nlohmann::json, JsonError> readJson(std::string_view text, const JsonLimits& limits = {});

}  // namespace host
