#include "partner/platform.hpp"

#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "partner/outbound.hpp"

namespace partner {
namespace {

using nlohmann::json;

// The configured limits; a limit of 0 or less would mean none, so the default stands instead.
Limits platformLimits(const setting::Server& server) {
  using std::chrono::seconds;
  return {server.BOVISConnectTimeout > seconds(0) ? server.BOVISConnectTimeout : seconds(10),
          server.BOVISTimeout > seconds(0) ? server.BOVISTimeout : seconds(60)};
}

bool succeeded(long status) { return status >= 200 && status < 300; }

}  // namespace

std::expected<json, std::string> fetchMasterData(const setting::Server& server, const std::string& path) {
  auto reply = postJson(server.BOVISURL + path, json{{"farmId", server.BOVISFarmId}}.dump(), platformLimits(server));
  if (!reply) return std::unexpected(reply.error());
  if (!succeeded(reply->status)) return std::unexpected("the platform answered HTTP " + std::to_string(reply->status));
  const json answer = host::readJson(reply->body).value_or(json());
  if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_number_integer()) {
    return std::unexpected("the platform's answer cannot be read");
  }
  if (answer["status"] != 0) {
    const json& message = answer.contains("message") ? answer["message"] : json();
    return std::unexpected("the platform answered status " + answer["status"].dump() + ": " +
                           (message.is_string() ? message.get<std::string>() : message.dump()));
  }
  if (!answer.contains("data") || !answer["data"].is_array())
    return std::unexpected("the platform's answer has no data");
  return answer["data"];
}

std::expected<void, std::string> PostWithFormData(const setting::Server& server, const std::string& path,
                                                  const json& record, Client& client) {
  const std::string body = record.dump();
  logging::Info("setdata:    ", body);
  auto reply = client.postForm(server.BOVISURL + path, {{"formData", body}}, platformLimits(server));
  if (!reply) return std::unexpected(reply.error());
  if (!succeeded(reply->status)) return std::unexpected("the platform answered HTTP " + std::to_string(reply->status));
  const json answer = host::readJson(reply->body).value_or(json());
  if (answer.is_object() && answer.contains("status") && answer["status"] == 1) {
    const json& message = answer.contains("message") ? answer["message"] : json();
    return std::unexpected(message.is_string() ? message.get<std::string>() : message.dump());
  }
  return {};
}

}  // namespace partner
