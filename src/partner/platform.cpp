#include "partner/platform.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <string_view>

#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "partner/outbound.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace partner {
namespace {

using nlohmann::json;

// The configured limits; a limit of 0 or less would mean none, so the default stands instead.
Limits platformLimits(const setting::Server& server) {
  using std::chrono::seconds;
  const int64_t answerMax = server.BOVISAnswerMax > 0 ? server.BOVISAnswerMax : setting::Server{}.BOVISAnswerMax;
  return {server.BOVISConnectTimeout > seconds(0) ? server.BOVISConnectTimeout : seconds(10),
          server.BOVISTimeout > seconds(0) ? server.BOVISTimeout : seconds(60), static_cast<std::size_t>(answerMax),
          "the platform's answer"};
}

// A header name is a token; a value holds no line break (it would start a header of its own).
bool isHeaderName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}
bool isHeaderValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The API key's header line for every request, none without a key. Neither
// the key nor the line is ever logged.
std::expected<HeaderLines, std::string> platformHeaders(const setting::Server& server) {
  if (server.BOVISApiKey.empty()) return HeaderLines{};
  const std::string name = server.BOVISApiKeyHeader.empty() ? "X-API-Key" : server.BOVISApiKeyHeader;
  if (!isHeaderName(name)) return std::unexpected("[server] BOVISApiKeyHeader is no header name");
  if (!isHeaderValue(server.BOVISApiKey)) return std::unexpected("[server] BOVISApiKey holds a control character");
  return HeaderLines{name + ": " + server.BOVISApiKey};
}

bool succeeded(long status) { return status >= 200 && status < 300; }

// The platform's "message" for a failure text: its words, never more than an excerpt.
std::string messageOf(const json& answer) {
  const json& message = answer.contains("message") ? answer["message"] : json();
  return excerpt(message.is_string() ? message.get<std::string>() : message.dump());
}

// A value's text as the platform receives it (a text "<nil>" reads as empty,
// as every shape reads it); no copy for the texts a query delivers.
std::string_view textView(const db::Value& value, std::string& spare) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text == "<nil>" ? std::string_view() : *text;
  spare = shapes::textOf(value);
  return spare;
}

// A number column: the decimal its text reads as, written by nlohmann's own
// number writer (600 as 600.0, 598.13 as 598.13), null when it reads as none.
void appendNumber(std::string& out, const db::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  const auto number = shapes::parseDecimal(text ? *text : shapes::textOf(value));
  if (!number) {
    out += "null";
    return;
  }
  char digits[64];
  out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, *number));
}

}  // namespace

RecordWriter::RecordWriter(const db::ResultSet& lines, std::span<const char* const> numberKeys) {
  // By name, as a JSON object orders its keys; of two columns of one name the later one is sent.
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 1; i < lines.columns.size(); ++i) byName[lines.columns[i].name] = i;
  for (const auto& [name, index] : byName) {
    std::string key;
    shapes::appendJsonString(key, name);
    key += ':';
    const bool number = std::any_of(numberKeys.begin(), numberKeys.end(), [&](const char* n) { return name == n; });
    lineBytes_ += key.size() + 16;
    columns_.push_back({index, std::move(key), number});
  }
}

std::string RecordWriter::record(std::span<const db::Row* const> lines, int64_t farmId, std::string_view id,
                                 std::string_view projName) const {
  std::string out;
  out.reserve(64 + id.size() + projName.size() + lines.size() * (lineBytes_ + 2));
  std::string spare;
  out += "{\"data\":[";
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l > 0) out += ',';
    out += '{';
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const Column& column = columns_[c];
      if (c > 0) out += ',';
      out += column.key;
      const db::Value& value = (*lines[l])[column.index];
      if (db::isNull(value)) {
        out += "null";
      } else if (column.number) {
        appendNumber(out, value);
      } else {
        shapes::appendJsonString(out, textView(value, spare));
      }
    }
    out += '}';
  }
  out += "],\"farmId\":";
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, farmId).ptr);
  out += ",\"id\":";
  shapes::appendJsonString(out, id);
  out += ",\"projName\":";
  shapes::appendJsonString(out, projName);
  out += '}';
  return out;
}

bool logsRecords(const setting::Server& server) { return server.RunMode.empty() || server.RunMode == "debug"; }

std::expected<json, std::string> fetchMasterData(const setting::Server& server, const std::string& path) {
  auto headers = platformHeaders(server);
  if (!headers) return std::unexpected(headers.error());
  auto reply =
      postJson(server.BOVISURL + path, json{{"farmId", server.BOVISFarmId}}.dump(), platformLimits(server), *headers);
  if (!reply) return std::unexpected(reply.error());
  if (!succeeded(reply->status)) return std::unexpected("the platform answered HTTP " + std::to_string(reply->status));
  const json answer = host::readJson(reply->body).value_or(json());
  if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_number_integer()) {
    return std::unexpected("the platform's answer cannot be read");
  }
  if (answer["status"] != 0) {
    return std::unexpected("the platform answered status " + answer["status"].dump() + ": " + messageOf(answer));
  }
  if (!answer.contains("data") || !answer["data"].is_array())
    return std::unexpected("the platform's answer has no data");
  return answer["data"];
}

std::expected<void, std::string> PostWithFormData(const setting::Server& server, const std::string& path,
                                                  const std::string& body, Client& client) {
  if (logsRecords(server)) logging::Info("setdata:    ", body);
  auto headers = platformHeaders(server);
  if (!headers) return std::unexpected(headers.error());
  auto reply = client.postForm(server.BOVISURL + path, {{"formData", body}}, platformLimits(server), *headers);
  if (!reply) return std::unexpected(reply.error());
  if (!succeeded(reply->status)) return std::unexpected("the platform answered HTTP " + std::to_string(reply->status));
  const json answer = host::readJson(reply->body).value_or(json());
  if (answer.is_object() && answer.contains("status") && answer["status"] == 1)
    return std::unexpected(messageOf(answer));
  return {};
}

}  // namespace partner
