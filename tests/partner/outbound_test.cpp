// Requests to outside services: a silent peer cannot hold a request past its
// time limit, and query values are escaped whole.
#include <gtest/gtest.h>

#include <chrono>

#include "partner/outbound.hpp"
#include "support/process.hpp"

namespace {

TEST(Outbound, ASilentPeerEndsTheRequestAtItsTimeLimit) {
  testing_support::SilentPeer silent;  // accepts, then never answers
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  const partner::Limits limits{std::chrono::seconds(1), std::chrono::seconds(1)};
  for (auto request : {+[](const std::string& u, const partner::Limits& l) { return partner::httpGet(u, l); },
                       +[](const std::string& u, const partner::Limits& l) { return partner::postJson(u, "{}", l); },
                       +[](const std::string& u, const partner::Limits& l) {
                         return partner::postForm(u, {{"a", "b"}}, l);
                       }}) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = request(url, limits);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST(Outbound, OnlyHttpIsSpoken) {
  auto reply = partner::httpGet("file:///etc/passwd");
  ASSERT_FALSE(reply);
}

TEST(Outbound, QueryValuesAreEscapedWhole) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {{"abc-_.~09", "abc-_.~09"},
               {"a&b=c", "a%26b%3Dc"},
               {"a b+c/d?", "a%20b%2Bc%2Fd%3F"},
               {"码", "%E7%A0%81"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(partner::queryValue(c.text), c.escaped) << c.text;
}

}  // namespace
