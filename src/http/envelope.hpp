#pragma once
// The two JSON envelopes every handler answers with, and the message codes.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http/context.hpp"

namespace http {

namespace e {
constexpr int SUCCESS = 200;
constexpr int ERROR = 500;
constexpr int INVALID_PARAMS = 400;
constexpr int ERROR_EXIST = 10001;
constexpr int ERROR_EXIST_FAIL = 10002;
constexpr int ERROR_NOT_EXIST = 10003;
constexpr int ERROR_GET_S_FAIL = 10004;
constexpr int ERROR_COUNT_FAIL = 10005;
constexpr int ERROR_ADD_FAIL = 10006;
constexpr int ERROR_EDIT_FAIL = 10007;
constexpr int ERROR_DELETE_FAIL = 10008;
constexpr int ERROR_EXPORT_FAIL = 10009;
constexpr int ERROR_IMPORT_FAIL = 10010;
constexpr int ERROR_AUTH_CHECK_TOKEN_FAIL = 20001;
constexpr int ERROR_AUTH_CHECK_TOKEN_TIMEOUT = 20002;
constexpr int ERROR_AUTH_TOKEN = 20003;
constexpr int ERROR_AUTH = 20004;

extern const std::map<int, std::string> MsgFlags;

// The text of a code; an unknown code reads as the text of 500, "fail".
const std::string& GetMsg(int code);
}  // namespace e

// {"code": httpCode, "data": data, "msg": text of errCode}
void Response(Context& c, int httpCode, int errCode, nlohmann::json data);

// Response with data that is already JSON text, written without a tree:
// start the body with envelopeStart(httpCode), append the data's text, then
// sendEnvelope. The bytes are those Response would write.
std::string envelopeStart(int httpCode);
void sendEnvelope(Context& c, int httpCode, int errCode, std::string body);

// {"code": httpCode, "errorNo": errorNo, "message": text of errCode, "results": data, "success": 1}
void ResponseEq(Context& c, int httpCode, int errCode, int errorNo, nlohmann::json data);

// One INFO log line per input-validation error: its key and its message.
void MarkErrors(const std::vector<std::pair<std::string, std::string>>& errors);

}  // namespace http
