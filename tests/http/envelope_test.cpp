/*
 * Checks the status and JSON body that the response helpers write, and the lookup from message
 * code to text. A small helper runs a callback on a context over a bare request and response, with
 * no server or router involved, and hands back what was written. Bodies are compared as whole
 * strings, so key order and spacing count too.
 */
#include "http/envelope.hpp"

#include <gtest/gtest.h>

namespace {

struct Answer {
  int status;
  std::string body;
};

template <typename Write>
Answer answer(Write write) {
  httplib::Request request;
  httplib::Response response;
  http::Context c(request, response);
  write(c);
  return {response.status, response.body};
}

TEST(Envelope, ResponseWritesSortedKeysAndTheCodeText) {
  const struct {
    // The two codes are independent: httpCode becomes the status, while errCode picks msg. 12345
    // has no text and falls back to "fail".
    int httpCode, errCode;
    nlohmann::json data;
    const char* body;
  } cases[] = {
      {200, 200, {{"b", 1}, {"a", 2}}, R"({"code":200,"data":{"a":2,"b":1},"msg":"ok"})"},
      {200, 12345, "x", R"({"code":200,"data":"x","msg":"fail"})"},
      {500, 10006, nlohmann::json::array({1, 2}), R"({"code":500,"data":[1,2],"msg":"新增对象失败"})"},
      {200, 500, nullptr, R"({"code":200,"data":null,"msg":"fail"})"},
      {200, 20002, "", R"({"code":200,"data":"","msg":"Token已超时"})"},
  };
  for (const auto& c : cases) {
    Answer a = answer([&](http::Context& ctx) { http::Response(ctx, c.httpCode, c.errCode, c.data); });
    EXPECT_EQ(a.status, c.httpCode);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST(Envelope, ResponseEqAlwaysSucceedsWithErrorNo) {
  Answer a = answer([](http::Context& ctx) {
    http::ResponseEq(ctx, 200, 200, 0, nlohmann::json::array({{{"id", 1}}}));
  });
  EXPECT_EQ(a.body, R"({"code":200,"errorNo":0,"message":"ok","results":[{"id":1}],"success":1})");
}

TEST(Envelope, EveryMessageCodeHasItsText) {
  EXPECT_EQ(http::e::MsgFlags.size(), 17u);
  EXPECT_EQ(http::e::GetMsg(400), "请求参数错误");
  EXPECT_EQ(http::e::GetMsg(10010), "导入对象失败");
  EXPECT_EQ(http::e::GetMsg(20004), "Token错误");
  EXPECT_EQ(http::e::GetMsg(-1), "fail");
}

}  // namespace
