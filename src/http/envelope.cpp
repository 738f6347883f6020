/*
 * Wraps handler results in JSON envelopes and hands them to the Context's writers. The message
 * text is looked up by errCode, while the code field carries the HTTP status. Response and
 * ResponseEq build a JSON tree; envelopeStart and sendEnvelope join text instead, for data that is
 * already serialised.
 */
#include "http/envelope.hpp"

#include "host/logging.hpp"

namespace http {
namespace e {

const std::map<int, std::string> MsgFlags = {
    {SUCCESS, "ok"},
    {ERROR, "fail"},
    {INVALID_PARAMS, "请求参数错误"},
    {ERROR_EXIST, "已存在该对象名称"},
    {ERROR_EXIST_FAIL, "获取已存在对象失败"},
    {ERROR_NOT_EXIST, "该对象不存在"},
    {ERROR_GET_S_FAIL, "获取所有对象失败"},
    {ERROR_COUNT_FAIL, "统计对象失败"},
    {ERROR_ADD_FAIL, "新增对象失败"},
    {ERROR_EDIT_FAIL, "修改对象失败"},
    {ERROR_DELETE_FAIL, "删除对象失败"},
    {ERROR_EXPORT_FAIL, "导出对象失败"},
    {ERROR_IMPORT_FAIL, "导入对象失败"},
    {ERROR_AUTH_CHECK_TOKEN_FAIL, "Token鉴权失败"},
    {ERROR_AUTH_CHECK_TOKEN_TIMEOUT, "Token已超时"},
    {ERROR_AUTH_TOKEN, "Token生成失败"},
    {ERROR_AUTH, "Token错误"},
};

const std::string& GetMsg(int code) {
  auto it = MsgFlags.find(code);
  // ERROR must stay in MsgFlags, because the result of this fallback is dereferenced unchecked.
  if (it == MsgFlags.end()) it = MsgFlags.find(ERROR);
  return it->second;
}

}  // namespace e

void Response(Context& c, int httpCode, int errCode, nlohmann::json data) {
  // nlohmann::json keeps object keys sorted, which is the order clients receive.
  c.json(httpCode, nlohmann::json{{"code", httpCode}, {"msg", e::GetMsg(errCode)}, {"data", std::move(data)}});
}

std::string envelopeStart(int httpCode) { return "{\"code\":" + std::to_string(httpCode) + ",\"data\":"; }

// body must be envelopeStart's text plus one complete JSON value: {"code":200,"data":[] becomes
// {"code":200,"data":[],"msg":"ok"}. msg goes last to match the sorted keys of Response.
void sendEnvelope(Context& c, int httpCode, int errCode, std::string body) {
  body += ",\"msg\":";
  body += nlohmann::json(e::GetMsg(errCode)).dump();
  body += '}';
  c.text(httpCode, std::move(body), "application/json; charset=utf-8");
}

void ResponseEq(Context& c, int httpCode, int errCode, int errorNo, nlohmann::json data) {
  c.json(httpCode, nlohmann::json{{"code", httpCode},
                                  {"message", e::GetMsg(errCode)},
                                  {"results", std::move(data)},
                                  {"errorNo", errorNo},
                                  {"success", 1}});
}

void MarkErrors(const std::vector<std::pair<std::string, std::string>>& errors) {
  // The log line names this place as its source, since the location is taken where Info is
  // constructed.
  for (const auto& [key, message] : errors) logging::Info(key, message);
}

}  // namespace http
