#include "api/request.hpp"

#include <charconv>
#include <chrono>
#include <strings.h>

#include "host/config.hpp"
#include "host/logging.hpp"

namespace api {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool isCallerName(const std::string& name) { return strcasecmp(name.c_str(), "jwt_username") == 0; }
bool isNewIdName(const std::string& name) { return strcasecmp(name.c_str(), "snowid") == 0; }

}  // namespace

std::expected<nlohmann::json, std::string> parseJson(const std::string& body) {
  // Values deeper than the bound are dropped as they are read: no deep tree is ever built.
  bool tooDeep = false;
  auto keep = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > maxBodyDepth) tooDeep = true;
    return !tooDeep;
  };
  try {
    auto json = nlohmann::json::parse(body, keep);
    if (tooDeep) return std::unexpected("json: nested deeper than " + std::to_string(maxBodyDepth) + " levels");
    return json;
  } catch (const nlohmann::json::exception& e) {  // also a number out of range
    return std::unexpected(std::string(e.what()));
  }
}

nlohmann::json parseBody(const std::string& body) {
  auto json = parseJson(body);
  return json ? std::move(*json) : nlohmann::json::object();
}

// A string comes back without quotes, anything else as its JSON: 5 gives "5" and null gives
// "null". Bytes that are not UTF-8 are replaced, as dump would throw on them by default.
std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing key and a body that is no object both read as empty, but a key that holds null reads
// as the text "null".
std::string readText(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it == body.end() ? std::string() : textOf(*it);
}

// Takes 5 and "5" alike. 2.5, "5x", an empty text and a number too big for 64 bits all give 0, so
// the caller cannot tell them from a real 0.
int64_t readInteger(const nlohmann::json& body, const char* key) {
  const std::string text = readText(body, key);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return (ec == std::errc{} && end == text.data() + text.size()) ? n : 0;
}

std::string readReturnType(const nlohmann::json& body) {
  return body.is_object() && body.contains("returntype") ? readText(body, "returntype") : "map";
}

// The result refers into body or to the static empty object, so body must outlive it; a temporary
// must not be passed.
const nlohmann::json& memberOrEmpty(const nlohmann::json& body, const char* key) {
  static const nlohmann::json none = nlohmann::json::object();
  if (!body.is_object()) return none;
  auto it = body.find(key);
  return it == body.end() ? none : *it;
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

int64_t newSnowId() {
  if (setting::SnowIds) {
    auto id = setting::SnowIds->NextId();
    if (id) return *id;
    logging::Info("create SnowIds err", id.error());
  } else {
    logging::Info("create SnowIds err", "no id generator");
  }
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

db::Value toParam(const nlohmann::json& value) {
  if (value.is_null()) return std::monostate{};
  // Has to come before the signed check, which is true for unsigned numbers too:
  // 18446744073709551615 would turn into -1 there.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_boolean()) return int64_t{value.get<bool>() ? 1 : 0};
  return textOf(value);
}

nlohmann::json paramsJson(const db::Params& params) {
  nlohmann::json array = nlohmann::json::array();
  for (const db::Value& v : params) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) array.push_back(nullptr);
          else if constexpr (std::is_same_v<T, db::DateTime>) array.push_back(nullptr);
          else array.push_back(x);
        },
        v);
  }
  return array;
}

db::Params bindFromMap(const std::string& paramList, const nlohmann::json& parammaps, const http::Context& c,
                       Binding kind) {
  db::Params values;
  for (const std::string& name : parameterNames(paramList)) {
    if (kind != Binding::Plain && isCallerName(name)) values.emplace_back(c.get("jwt_username").value_or(""));
    else if (kind == Binding::Write && isNewIdName(name)) values.emplace_back(newSnowId());
    else values.emplace_back(readText(parammaps, name.c_str()));
  }
  return values;
}

RequestTransaction::RequestTransaction(db::Session& session, BeginFailure onFailure)
    : session_(session), begun_(session.begin()), onFailure_(onFailure) {}

RequestTransaction::~RequestTransaction() {
  if (!begun_) {
    if (onFailure_ == BeginFailure::Log) logging::Error("tx.Begin 事务启动失败__error:", begun_.error().message);
    (void)session_.rollback();
  } else if (failed_) {
    (void)session_.rollback();
  } else {
    (void)session_.commit();
  }
}

db::Params bindParams(const std::string& paramList, const nlohmann::json& request, const http::Context& c,
                      Binding kind) {
  if (request.is_object() && !request.contains("parammaps") && request.contains("params")) {
    db::Params values;
    const nlohmann::json& array = request["params"];
    if (array.is_array()) {
      for (const auto& element : array) values.emplace_back(textOf(element));
    }
    return values;
  }
  return bindFromMap(paramList, memberOrEmpty(request, "parammaps"), c, kind);
}

}  // namespace api
