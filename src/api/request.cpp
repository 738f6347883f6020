#include "api/request.hpp"

#include <charconv>
#include <strings.h>

namespace api {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool isCallerName(const std::string& name) { return strcasecmp(name.c_str(), "jwt_username") == 0; }

}  // namespace

nlohmann::json parseBody(const std::string& body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return nlohmann::json::object();
  return json;
}

std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string readText(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it == body.end() ? std::string() : textOf(*it);
}

int64_t readInteger(const nlohmann::json& body, const char* key) {
  const std::string text = readText(body, key);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return (ec == std::errc{} && end == text.data() + text.size()) ? n : 0;
}

std::vector<std::string> parameterNames(const std::string& paramList) {
  std::vector<std::string> names;
  if (paramList.empty()) return names;
  size_t start = 0;
  for (;;) {
    const size_t comma = paramList.find(',', start);
    names.push_back(trim(paramList.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

db::Params bindFromMap(const std::string& paramList, const nlohmann::json& parammaps, const http::Context& c) {
  db::Params values;
  for (const std::string& name : parameterNames(paramList)) {
    if (isCallerName(name)) values.emplace_back(c.get("jwt_username").value_or(""));
    else values.emplace_back(readText(parammaps, name.c_str()));
  }
  return values;
}

db::Params bindParams(const std::string& paramList, const nlohmann::json& request, const http::Context& c) {
  if (request.is_object() && !request.contains("parammaps") && request.contains("params")) {
    db::Params values;
    const nlohmann::json& array = request["params"];
    if (array.is_array()) {
      for (const auto& element : array) values.emplace_back(textOf(element));
    }
    return values;
  }
  static const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json& parammaps = request.is_object() && request.contains("parammaps") ? request["parammaps"] : none;
  return bindFromMap(paramList, parammaps, c);
}

}  // namespace api
