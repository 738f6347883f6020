// libFuzzer target: request bodies as the generic endpoints read them, and
// texts as the row writer quotes them.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "endpoint/request.hpp"
#include "http/context.hpp"
#include "shapes/values.hpp"

namespace {

using nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  auto parsed = endpoint::parseJson(bytes);
  if (parsed) {
    // Whatever was accepted can be written back, and reads back as the same value.
    const std::string text = dumped(*parsed);
    auto again = endpoint::parseJson(text);
    if (!again) fail("a written body does not read back", again.error() + "\n" + text);
    if (*again != *parsed) fail("a written body reads back as another value", text);
  }

  // readBody over a real request: blank is {}, otherwise exactly what parseJson says.
  httplib::Request request;
  request.body = bytes;
  httplib::Response response;
  http::Context c(request, response);
  auto body = endpoint::readBody(c);
  if (blank(bytes)) {
    if (!body || *body != json::object()) fail("a blank body is not {}", bytes);
  } else if (body.has_value() != parsed.has_value() || (body && *body != *parsed)) {
    fail("readBody and parseJson disagree", bytes);
  }
  if (body) (void)dumped(*body);

  // The row writer's quoting is byte for byte the JSON writer's.
  std::string quoted;
  shapes::appendJsonString(quoted, bytes);
  const std::string expected = dumped(json(std::string_view(bytes)));
  if (quoted != expected) fail("appendJsonString differs from the JSON writer", quoted + "\n" + expected);
  return 0;
}
