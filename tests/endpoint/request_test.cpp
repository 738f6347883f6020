/*
 * Checks how a request becomes statement parameters: JSON values read as text or integer, the body
 * parsed, and values bound to a parameter list. The parts build on each other: an integer is read
 * from a value's text, and binding yields those same texts in the order the statement needs.
 * Requests are built in memory and no server runs.
 */
#include "endpoint/request.hpp"

#include <gtest/gtest.h>

#include "core/context.hpp"

namespace {

using nlohmann::json;

std::vector<std::string> texts(const endpoint::Params& params) {
  std::vector<std::string> out;
  for (const db::Value& value : params) {
    const auto* text = std::get_if<std::string>(&value);
    // A value of another kind shows up as a marker, so the comparison fails with a readable
    // difference instead of an exception.
    out.push_back(text ? *text : "<not text>");
  }
  return out;
}

TEST(RequestValues, TextOfAnyJsonValue) {
  // A string comes without its quotes, any other value as its JSON text. A null therefore reads as
  // the text "null", while an absent key gives an empty text.
  const struct {
    json value;
    const char* text;
  } cases[] = {
      {"abc", "abc"},
      {"", ""},
      {5, "5"},
      {-2.5, "-2.5"},
      {true, "true"},
      {nullptr, "null"},
      {json{{"a", 1}}, R"({"a":1})"},
      {json::array({1, "x"}), R"([1,"x"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(endpoint::textOf(c.value), c.text);
    EXPECT_EQ(endpoint::readText(json{{"k", c.value}}, "k"), c.text);
  }
  EXPECT_EQ(endpoint::readText(json{{"k", 1}}, "absent"), "");
  EXPECT_EQ(endpoint::readText(json::array({1}), "k"), "");
}

// The whole text has to be a decimal integer: "10abc" and 10.5 give 0 and not 10.
TEST(RequestValues, IntegerIsTheTextReadAsADecimalElseZero) {
  const struct {
    json value;
    int64_t integer;
  } cases[] = {
      {10, 10}, {"10", 10}, {-3, -3}, {"-3", -3}, {10.5, 0}, {"abc", 0}, {"10abc", 0}, {"", 0}, {nullptr, 0}, {true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(endpoint::readInteger(json{{"k", c.value}}, "k"), c.integer);
  }
  EXPECT_EQ(endpoint::readInteger(json{{"k", 10}}, "absent"), 0);
}

TEST(RequestValues, AnEmptyBodyHasNoKeysAndABodyThatIsNotJsonIsABadBody) {
  // Columns count from 1 and name the place where reading failed. In name=cows the n could still
  // begin null, so the a in column 2 is the first character that does not fit.
  const struct {
    std::string body;
    bool read;         // false: a bad body
    const char* text;  // of a bad body: ours, never the parser library's
  } cases[] = {
      {"", true, ""},
      {" \r\n", true, ""},
      {R"([{"name":"a"}])", true, ""},
      {"name=cows", false, "json: not JSON from line 1, column 2 on"},
      {"{\"name\":\"a\xff\"}", false, "json: not JSON from line 1, column 11 on"},  // invalid UTF-8
      {R"({"offset":1e400})", false, "json: a number out of range at line 1, column 11"},
      {R"({"name":)", false, "json: the text ends before its value does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    httplib::Request request;
    httplib::Response response;
    request.body = c.body;
    http::Context context(request, response);
    auto body = endpoint::readBody(context);
    ASSERT_EQ(body.has_value(), c.read);
    if (!c.read) {
      EXPECT_EQ(body.error().kind, endpoint::Failure::Kind::BadBody);
      EXPECT_EQ(body.error().text, c.text);
    }
  }
  httplib::Request request;
  httplib::Response response;
  http::Context context(request, response);
  EXPECT_EQ(endpoint::readBody(context).value(), json::object());
}

TEST(RequestBinding, ValuesFollowTheParameterList) {
  // With parammaps the list decides names and order: a missing member binds an empty text, a null
  // the text "null". jwt_username, in any letter case, takes the caller from the context and not
  // the value sent. With params alone the elements are bound by position.
  const struct {
    const char* what;
    const char* list;
    json request;
    bool hasCaller;
    std::vector<std::string> bound;
  } cases[] = {
      {"named members and the caller",
       "pastureid, jwt_username",
       {{"parammaps", {{"pastureid", "12"}, {"jwt_username", "mallory"}}}},
       true,
       {"12", "alice"}},
      {"caller name in any case", "JWT_UserName", {{"parammaps", {{"JWT_UserName", "mallory"}}}}, true, {"alice"}},
      {"numbers, null and missing members",
       "n, z, missing",
       {{"parammaps", {{"n", 7}, {"z", nullptr}}}},
       true,
       {"7", "null", ""}},
      {"parammaps wins over params", "a", {{"parammaps", {{"a", "map"}}}, {"params", {"array"}}}, true, {"map"}},
      {"params alone: elements in order, list ignored", "a, b", {{"params", {"x", 2, true}}}, true, {"x", "2", "true"}},
      {"empty list", "", {{"parammaps", {{"a", "1"}}}}, true, {}},
      {"neither parammaps nor params", "a, jwt_username", json::object(), true, {"", "alice"}},
      {"no caller", "jwt_username", {{"parammaps", {{"jwt_username", "mallory"}}}}, false, {""}},
  };
  db::Config nowhere;
  nowhere.port = 1;  // binding reads no database
  core::AppContext ctx(setting::Settings{}, nowhere);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Request request;
    httplib::Response response;
    http::Context context(request, response);
    if (c.hasCaller) context.set("jwt_username", "alice");
    EXPECT_EQ(texts(endpoint::bindParams(ctx, c.list, c.request, context)), c.bound);
  }
}

}  // namespace
