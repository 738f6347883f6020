/*
 * Feeds texts to host::readJson and compares each outcome with nlohmann's own parser or with an
 * expected error. Good texts must give the value json::parse gives; bad ones must come back as an
 * error carrying a kind, a byte offset and a message. The last group passes small host::JsonLimits
 * so that the depth and value caps can be reached with short texts, then repeats the boundary
 * checks with the default limits.
 */
#include "host/json_reader.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using Kind = host::JsonError::Kind;

TEST(JsonReader, ReadsWhatTheLibraryReads) {
  const char* texts[] = {
      "0",
      "-1.5e3",
      "18446744073709551615",  // unsigned
      "-9223372036854775808",
      R"("text \u00e9 \ud83d\ude00")",
      "null",
      "[]",
      "{}",
      R"({"b": [1, {"c": null}], "a": true, "b2": "x"})",
      R"({"k": 1, "k": 2})",  // the later member wins
      " \r\n[1,\n2]\t",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto read = host::readJson(text);
    ASSERT_TRUE(read) << read.error().text;
    // nlohmann's == treats 1 and 1.0 as equal, so this check alone would miss a changed number
    // type; the dumps compared next differ in that case.
    EXPECT_EQ(*read, json::parse(text));
    EXPECT_EQ(read->dump(), json::parse(text).dump());  // the same types too (unsigned, float)
  }
}

TEST(JsonReader, SaysInItsOwnWordsWhereATextStopsBeingJson) {
  const struct {
    std::string text;
    Kind kind;
    std::size_t offset;
    const char* message;
  } cases[] = {
      {"not json", Kind::Syntax, 1, "json: not JSON from line 1, column 2 on"},
      {"{\"a\": 1,\n  \"b\" 2}", Kind::Syntax, 15, "json: not JSON from line 2, column 7 on"},
      {"[1] 2", Kind::Syntax, 4, "json: not JSON from line 1, column 5 on"},
      {"{\"name\":\"a\xff\"}", Kind::Syntax, 10, "json: not JSON from line 1, column 11 on"},  // not UTF-8
      {R"({"offset": 1e999})", Kind::NumberRange, 11, "json: a number out of range at line 1, column 12"},
      {"-1e400", Kind::NumberRange, 0, "json: a number out of range at line 1, column 1"},
      {R"({"name":)", Kind::Truncated, 8, "json: the text ends before its value does"},
      {"", Kind::Truncated, 0, "json: the text ends before its value does"},
      {std::string(100, '['), Kind::Truncated, 100, "json: the text ends before its value does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto read = host::readJson(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().offset, c.offset);
    EXPECT_EQ(read.error().text, c.message);
    // The library's exception texts begin with this tag, so finding it would mean one was passed
    // on to the caller.
    EXPECT_EQ(read.error().text.find("[json.exception"), std::string::npos);
  }
}

// Both caps hold while the text is read: a text far past either is refused
// at the first value over it, whatever follows (even bytes that are not JSON).
TEST(JsonReader, RefusesTextsPastTheDepthOrTheValueCap) {
  auto nested = [](int levels, const std::string& inner) {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  auto elements = [](std::size_t n, const std::string& element) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
    return text + "]";
  };
  // Four levels and ten values. A scalar adds no level but counts as a value. The case with nested
  // objects has three objects, one array and seven numbers: 11 values at depth 4, so only the
  // value cap can refuse it.
  const host::JsonLimits small{4, 10};
  const struct {
    const char* what;
    std::string text;
    std::optional<Kind> refused;  // nothing: read
  } cases[] = {
      {"a value at the deepest level allowed", nested(4, "0"), std::nullopt},
      {"a value one level deeper", nested(5, "0"), Kind::TooDeep},
      {"an object one level deeper", nested(5, "{}"), Kind::TooDeep},
      {"far deeper, never closed", std::string(100000, '['), Kind::TooDeep},
      {"the most values allowed (the array and nine)", elements(9, "0"), std::nullopt},
      {"one value more", elements(10, "0"), Kind::TooManyValues},
      {"empty objects count", elements(10, "{}"), Kind::TooManyValues},
      {"members count", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})", Kind::TooManyValues},
      {"values nested in objects count", R"({"a":{"b":{"c":[1,2,3,4,5,6,7]}}})", Kind::TooManyValues},
      {"past the cap, then garbage", elements(20, "null") + "garbage", Kind::TooManyValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = host::readJson(c.text, small);
    if (!c.refused) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(*read, json::parse(c.text));
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, *c.refused);
  }
  EXPECT_EQ(host::readJson(nested(5, "0"), small).error().text, "json: nested deeper than 4 levels");
  EXPECT_EQ(host::readJson(elements(10, "0"), small).error().text, "json: more than 10 values");

  // The defaults: depth 512, and the value cap counted over the whole text.
  EXPECT_TRUE(host::readJson(nested(host::jsonMaxDepth, "0")));
  EXPECT_EQ(host::readJson(nested(host::jsonMaxDepth + 1, "0")).error().kind, Kind::TooDeep);
  // The array itself is one value, so jsonMaxValues - 1 elements fill the cap exactly and one more
  // element exceeds it.
  EXPECT_TRUE(host::readJson(elements(host::jsonMaxValues - 1, "0")));
  EXPECT_EQ(host::readJson(elements(host::jsonMaxValues, "0")).error().kind, Kind::TooManyValues);
}

}  // namespace
