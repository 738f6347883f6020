// The mini program's sign-in: its one-time code exchanged at the WeChat API
// for the user's openid. The request carries the app secret, so neither its
// address nor anything that could quote it reaches a log line or an answer.
#include <algorithm>

#include "core/context.hpp"
#include "host/console.hpp"
#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "partner/outbound.hpp"
#include "partner/partner.hpp"

namespace partner {
namespace {

using nlohmann::json;

// The text with every occurrence of the secret masked.
std::string withoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

// A user waits for this answer: a short limit (a limit of 0 or less would mean
// none), and a small answer: the exchange's is a few hundred bytes.
Limits wechatLimits(const setting::App& app) {
  const auto total = app.WxApiTimeout > std::chrono::seconds(0) ? app.WxApiTimeout : std::chrono::seconds(10);
  const int64_t answerMax = app.WxAnswerMax > 0 ? app.WxAnswerMax : setting::App{}.WxAnswerMax;
  return {std::min<std::chrono::milliseconds>(total, std::chrono::seconds(5)), total,
          static_cast<std::size_t>(answerMax), "the WeChat API's answer"};
}

// A member's text for a log line or an answer: an excerpt, never the secret.
std::string textOf(const json& answer, const char* key, const std::string& secret) {
  const auto found = answer.find(key);
  if (found == answer.end() || found->is_null()) return "";
  return excerpt(withoutSecret(found->is_string() ? found->get<std::string>() : found->dump(), secret));
}

}  // namespace

std::expected<std::string, std::string> SendWxAuthAPI(const setting::App& app, const std::string& code) {
  const std::string url = app.WxApiUrl + "/sns/jscode2session?appid=" + queryValue(app.MiniAppId) +
                          "&secret=" + queryValue(app.MiniAppSecret) + "&js_code=" + queryValue(code) +
                          "&grant_type=authorization_code";
  auto reply = httpGet(url, wechatLimits(app));
  if (!reply) {
    const std::string error = withoutSecret(reply.error(), app.MiniAppSecret);
    host::consoleLine("DefaultClient err  " + error);
    return std::unexpected(error);
  }
  const json answer = host::readJson(reply->body).value_or(json());
  if (!answer.is_object()) {
    const std::string error =
        "the WeChat API answered HTTP " + std::to_string(reply->status) + " without a JSON object";
    host::consoleLine("NewDecoder err  " + error);
    return std::unexpected(error);
  }
  if (auto openid = answer.find("openid"); openid != answer.end() && !openid->is_null()) {
    return openid->is_string() ? openid->get<std::string>() : openid->dump();
  }
  // Only WeChat's error is logged: the rest of an answer may carry a session key.
  logging::Info("jscode2session without openid: errcode", textOf(answer, "errcode", app.MiniAppSecret), "errmsg",
                textOf(answer, "errmsg", app.MiniAppSecret));
  if (auto message = answer.find("errmsg"); message != answer.end() && !message->is_null()) {
    return std::unexpected(textOf(answer, "errmsg", app.MiniAppSecret));
  }
  return std::unexpected("openid为空");
}

endpoint::Result GetOpenID(endpoint::Request& r) {
  auto openid = SendWxAuthAPI(r.ctx.settings.app, r.param("code"));
  if (!openid) return endpoint::Envelope{200, http::e::SUCCESS, json{{"err", "openid 获取失败 :" + openid.error()}}};
  return endpoint::Envelope{200, http::e::SUCCESS, json{{"openid", *openid}}};
}

}  // namespace partner
