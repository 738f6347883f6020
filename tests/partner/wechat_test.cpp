// The mini program's sign-in over the real server, with a stand-in for the WeChat API.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_server.hpp"
#include "support/stub_peer.hpp"

namespace {

using nlohmann::json;
using testing_support::StubPeer;

// Runs the app server against a local HTTP peer that picks its reply by js_code, and checks what
// /getopenid/ hands back to the caller. The suite brings up the peer, then the app with the peer's
// URL, a 500 ms timeout and a 1024-byte answer limit. Each sign-in returns the parsed envelope,
// where a failure is text in data.err beside code 200. The tests share one peer and its list of
// recorded requests.
constexpr const char* secret = "0123456789abcdef0123456789abcdef";

// The stand-in answers by the code it is sent.
void wechat(const httplib::Request& request, httplib::Response& response) {
  const std::string code = request.get_param_value("js_code");
  // The second code matches only if its ampersand and space survive the trip through path and
  // query.
  if (code == "good" || code == "a&b c")
    return response.set_content(R"({"openid":"o-42","session_key":"k"})", "application/json");
  // JSON sent as text/plain: the errmsg must be read whatever the content type says.
  if (code == "used") return response.set_content(R"({"errcode":40163,"errmsg":"code been used"})", "text/plain");
  if (code == "empty") return response.set_content("{}", "application/json");
  if (code == "null") return response.set_content(R"({"openid":null,"errmsg":null})", "application/json");
  if (code == "huge") {  // past the 1 KiB limit of the suite
    // Well-formed JSON, so only its size can get it refused.
    return response.set_content(R"({"errmsg":")" + std::string(2048, 'e') + R"("})", "application/json");
  }
  if (code == "secret") {  // a session key beside the error is never logged
    // In the raw string \n is a JSON escape, so the parsed errmsg holds a real line break, which
    // the caller sees as \x0a.
    return response.set_content(R"({"errcode":-1,"errmsg":"busy\nX: 1","session_key":"sk-777"})", "application/json");
  }
  if (code == "slow") {  // past the half-second limit of the suite
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return response.set_content(R"({"openid":"late"})", "application/json");
  }
  // Codes not listed above, such as "proxy-error", get an error status with a body that is not
  // JSON.
  response.status = 502;
  response.set_content("<html>Bad Gateway</html>", "text/html");
}

class WeChat : public testing_support::AppSuite {
 protected:
  inline static std::unique_ptr<StubPeer> api;
  static void SetUpTestSuite() {
    // The peer must exist first, because the settings callback reads its URL.
    api = std::make_unique<StubPeer>(wechat);
    start("wechat", "", [](setting::Settings& s) {
      s.app.WxApiUrl = api->url();
      s.app.MiniAppId = "wx0123456789abcdef";
      s.app.MiniAppSecret = secret;
      s.app.WxApiTimeout = std::chrono::milliseconds(500);
      s.app.WxAnswerMax = 1024;
    });
  }
  static void TearDownTestSuite() {
    // This method hides the base one, so the base teardown runs only through this call.
    AppSuite::TearDownTestSuite();
    api.reset();
  }
  // The code goes into the path as given, so callers percent-encode it. An unparsable body yields
  // a discarded value instead of an exception.
  static json signIn(const std::string& code) {
    auto res = app->client().Post("/getopenid/" + code);
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body, nullptr, false) : json();
  }
};

TEST_F(WeChat, CodesAreExchangedForOpenids) {
  const struct {
    const char* code;
    json data;
  } cases[] = {
      {"good", {{"openid", "o-42"}}},
      {"used", {{"err", "openid 获取失败 :code been used"}}},
      {"empty", {{"err", "openid 获取失败 :openid为空"}}},
      {"null", {{"err", "openid 获取失败 :openid为空"}}},
      {"a%26b%20c", {{"openid", "o-42"}}},  // "a&b c" reaches WeChat as one value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signIn(c.code), (json{{"code", 200}, {"msg", "ok"}, {"data", c.data}})) << c.code;
  }
  const auto requests = api->requests();
  ASSERT_FALSE(requests.empty());
  const auto& first = requests.front();
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.path, "/sns/jscode2session");
  EXPECT_EQ(first.get_param_value("appid"), "wx0123456789abcdef");
  EXPECT_EQ(first.get_param_value("secret"), secret);
  EXPECT_EQ(first.get_param_value("grant_type"), "authorization_code");
  // Relies on the encoded code being the last row of cases.
  EXPECT_EQ(requests.back().get_param_value("js_code"), "a&b c");
  // appid, secret, grant_type and js_code; an unescaped ampersand would split off a fifth.
  EXPECT_EQ(requests.back().params.size(), 4u);
}

TEST_F(WeChat, AnswersAreBoundedAndNeverEchoed) {
  ::testing::internal::CaptureStdout();
  const json huge = signIn("huge");
  const json used = signIn("used");
  const json keyed = signIn("secret");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(huge["data"], (json{{"err", "openid 获取失败 :the WeChat API's answer exceeds 1 KiB"}}));
  EXPECT_EQ(used["data"], (json{{"err", "openid 获取失败 :code been used"}}));
  // WeChat's words reach the caller as an escaped excerpt.
  EXPECT_EQ(keyed["data"], (json{{"err", "openid 获取失败 :busy\\x0aX: 1"}}));
  EXPECT_EQ(printed.find("eeee"), std::string::npos);
  EXPECT_EQ(printed.find("code been used"), std::string::npos);
  EXPECT_EQ(printed.find("sk-777"), std::string::npos);
}

TEST_F(WeChat, FailuresAreAnsweredInsideASuccessfulEnvelopeWithoutTheSecret) {
  const json late = signIn("slow");
  // Only the prefix is compared, since the elapsed time varies.
  EXPECT_TRUE(late["data"]["err"].get<std::string>().starts_with("openid 获取失败 :Operation timed out after "))
      << late;
  const json garbage = signIn("proxy-error");
  EXPECT_EQ(garbage["msg"], "ok");
  EXPECT_TRUE(garbage["data"]["err"].get<std::string>().starts_with("openid 获取失败 :")) << garbage;

  // An API that cannot be reached answers at once, not never.
  testing_support::AppServer unreachable("wechat_down", "", [](setting::Settings& s) {
    // With the secret in the URL itself, an error text quoting the address would reveal it.
    s.app.WxApiUrl = testing_support::unreachableUrl() + "/x?secret=" + secret;
    s.app.MiniAppSecret = secret;
  });
  auto res = unreachable.client().Post("/getopenid/good");
  ASSERT_TRUE(res);
  const json down = json::parse(res->body);
  EXPECT_EQ(down["msg"], "ok");
  EXPECT_TRUE(down["data"]["err"].get<std::string>().starts_with("openid 获取失败 :")) << down;
  EXPECT_EQ(res->body.find(secret), std::string::npos);
  EXPECT_EQ(unreachable.loggerOutput().find(secret), std::string::npos);
}

}  // namespace
