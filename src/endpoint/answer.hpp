#pragma once
// What a handler answers when it succeeds. The dispatch wrapper writes it,
// after the request's transaction has committed; no handler writes a
// response itself.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/static_files.hpp"

namespace endpoint {

// {"code": status, "data": data, "msg": text of code}
struct Envelope {
  int status = 200;
  int code = 200;
  nlohmann::json data;
};

// {"code": status, "errorNo": errorNo, "message": text of code, "results": data, "success": 1}
struct EnvelopeEq {
  int status = 200;
  int code = 200;
  int errorNo = 0;
  nlohmann::json data;
};

// An Envelope whose text is already written: `text` begins with
// http::envelopeStart(status) and holds the data's JSON text (the streamed shapes).
struct EnvelopeText {
  int status = 200;
  int code = 200;
  std::string text;
};

// A body of bytes: workbooks and files.
struct Bytes {
  int status = 200;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline constexpr const char* xlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A workbook's bytes sent as a download named `fileName`.
inline Bytes workbookDownload(std::string bytes, const std::string& fileName, std::string contentType = xlsxType) {
  return Bytes{200,
               std::move(bytes),
               std::move(contentType),
               {{"Content-Disposition", "attachment; filename=" + fileName}, {"Content-Transfer-Encoding", "binary"}}};
}

// A stored file, streamed (ranges and conditional requests as the static
// files have them). The handler opens it, so a file that does not open is
// still the handler's to answer.
struct File {
  http::OpenFile file;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON object of the endpoint's own, outside both envelopes (the uploads' answers).
struct Raw {
  int status = 200;
  nlohmann::json body;
};

// A status and nothing else.
struct Bare {
  int status = 200;
};

using Answer = std::variant<Envelope, EnvelopeEq, EnvelopeText, Bytes, File, Raw, Bare>;

}  // namespace endpoint
