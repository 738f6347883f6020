// Requests to outside services: a silent peer cannot hold a request past its
// time limit, an answer cannot grow past its limit, and query values are
// escaped whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "partner/outbound.hpp"
#include "support/process.hpp"
#include "support/stub_peer.hpp"

namespace {

TEST(Outbound, ASilentPeerEndsTheRequestAtItsTimeLimit) {
  testing_support::SilentPeer silent;  // accepts, then never answers
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  const partner::Limits limits{std::chrono::seconds(1), std::chrono::seconds(1)};
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and the braced list could not be looped over.
  for (auto request : {+[](const std::string& u, const partner::Limits& l) { return partner::httpGet(u, l); },
                       +[](const std::string& u, const partner::Limits& l) { return partner::postJson(u, "{}", l); },
                       +[](const std::string& u, const partner::Limits& l) {
                         return partner::postForm(u, {{"a", "b"}}, l);
                       }}) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = request(url, limits);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
    // The bound is far above the one-second limits: it catches a hang, not a small delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// A peer answering `bytes` bytes, with their length announced or streamed
// without one (in 64 KiB chunks); how much of a stream it sent is counted.
struct LongAnswers {
  // Atomic because the peer's thread adds while the test reads. Declared before the peer, it is
  // destroyed after the peer, whose handler still uses it.
  std::atomic<std::size_t> streamed{0};
  testing_support::StubPeer peer{[this](const httplib::Request& request, httplib::Response& response) {
    const std::size_t bytes = std::stoul(request.get_param_value("bytes"));
    if (request.get_param_value("how") == "length") return response.set_content(std::string(bytes, 'a'), "text/plain");
    response.set_chunked_content_provider("text/plain", [this, bytes](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes) {
        sink.done();
        return true;
      }
      // The last chunk may be shorter: 256 KiB + 1 goes out as four full chunks and one of a
      // single byte.
      const std::string chunk(std::min<std::size_t>(64 * 1024, bytes - offset), 'a');
      if (!sink.write(chunk.data(), chunk.size())) return false;  // the client went
      // Counted after a successful write, so a chunk that could not be sent is left out; answers
      // with an announced length are not counted at all.
      streamed += chunk.size();
      return true;
    });
  }};
};

TEST(Outbound, AnAnswerPastItsLimitEndsTheTransfer) {
  LongAnswers answers;
  partner::Limits limits;
  // The limit is inclusive: 262144 bytes pass and 262145 fail, announced or streamed.
  limits.answerMax = 256 * 1024;
  limits.answerName = "the peer's answer";
  const struct {
    const char* how;
    std::size_t bytes;
    bool taken;
  } cases[] = {
      {"length", 256 * 1024, true},      {"stream", 256 * 1024, true},  // exactly the limit
      {"length", 256 * 1024 + 1, false}, {"stream", 256 * 1024 + 1, false},
      {"length", 8u << 20, false},       {"stream", std::size_t{1} << 30, false},  // 1 GiB, never read whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.bytes));
    const std::string url = answers.peer.url() + "/x?how=" + c.how + "&bytes=" + std::to_string(c.bytes);
    const auto started = std::chrono::steady_clock::now();
    for (auto request : {+[](const std::string& u, const partner::Limits& l) { return partner::httpGet(u, l); },
                         +[](const std::string& u, const partner::Limits& l) { return partner::postJson(u, "{}", l); },
                         +[](const std::string& u, const partner::Limits& l) {
                           return partner::postForm(u, {{"a", "b"}}, l);
                         }}) {
      auto reply = request(url, limits);
      if (c.taken) {
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->body.size(), c.bytes);
      } else {
        ASSERT_FALSE(reply);
        // The message is made of answerName and the limit in its own unit, not of the size the
        // peer sent.
        EXPECT_EQ(reply.error(), "the peer's answer exceeds 256 KiB");
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  // The gigabyte stopped soon after the limit: the peer could not send it all.
  EXPECT_LT(answers.streamed.load(), std::size_t{512} << 20);
}

TEST(Outbound, ExtraHeadersAreSent) {
  testing_support::StubPeer peer(
      [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "text/plain"); });
  ASSERT_TRUE(partner::postJson(peer.url() + "/j", "{}", {}, {"X-API-Key: k1"}));
  ASSERT_TRUE(partner::postForm(peer.url() + "/f", {{"a", "b"}}, {}, {"Authorization: Bearer k2"}));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].get_header_value("X-API-Key"), "k1");
  EXPECT_EQ(requests[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].get_header_value("Authorization"), "Bearer k2");
  // The boundary is chosen by the sender, so just the part before it is compared.
  EXPECT_TRUE(requests[1].get_header_value("Content-Type").starts_with("multipart/form-data; boundary="));
}

TEST(Outbound, SizesAreWrittenInTheirUnit) {
  EXPECT_EQ(partner::sizeText(16u << 20), "16 MiB");
  EXPECT_EQ(partner::sizeText(64 * 1024), "64 KiB");
  // 1536 is one and a half KiB; a size that is no whole number of KiB is given in bytes, so
  // nothing is rounded.
  EXPECT_EQ(partner::sizeText(1536), "1536 bytes");
  EXPECT_EQ(partner::sizeText(0), "0 bytes");
}

TEST(Outbound, ExcerptsAreShortAndEscaped) {
  const struct {
    std::string text;
    std::size_t max;
    std::string excerpt;
  } cases[] = {
      {"code been used", 256, "code been used"},
      {"line\r\nX-Injected: 1\t\x7f", 256, "line\\x0d\\x0aX-Injected: 1\\x09\\x7f"},
      {"无效的code", 256, "无效的code"},
      {"abcdef", 3, "abc…(6 bytes)"},
      {"ab码", 4, "ab…(5 bytes)"},  // a character is never cut in two
      {"a\xff\xe7\xa0"
       "b",
       256, "a\\xff\\xe7\\xa0b"},  // bytes that are no UTF-8
      {std::string("a\0b", 3), 256, "a\\x00b"},
      {"", 256, ""},
  };
  // max counts bytes: ab码 has 5, and a cut at 4 would fall inside the three bytes of 码, so it
  // moves back to 2. The figure in brackets is the full length. The invalid bytes are written as
  // two literals because \xa0b would be read as one escape.
  for (const auto& c : cases) EXPECT_EQ(partner::excerpt(c.text, c.max), c.excerpt) << c.text;
}

TEST(Outbound, OnlyHttpIsSpoken) {
  // The file exists on common Unix systems, so the error has to come from the scheme.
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
  // A space becomes %20 rather than +, and a plus sign %2B, so the two stay apart; 码 is escaped
  // byte by byte as UTF-8.
  for (const auto& c : cases) EXPECT_EQ(partner::queryValue(c.text), c.escaped) << c.text;
}

}  // namespace
