#pragma once
// The partner platform's wire forms: where its API lies ([server] BOVISURL),
// how master data is asked for and how a feeding record is handed over.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "host/config.hpp"
#include "partner/outbound.hpp"

namespace partner {

// POST {"farmId": N} to the kind's path: the answer's "data" array, or why
// there is none (unreachable, an HTTP status other than 2xx, an answer that
// cannot be read, "status" other than 0).
std::expected<nlohmann::json, std::string> fetchMasterData(const setting::Server& server, const std::string& path);

// POST the record as the multipart field "formData": nothing, or the error.
// A transport failure, an HTTP status other than 2xx, or "status" 1 (its
// "message" then is the error) fail; any other answer, also one that cannot
// be read, counts as accepted.
// The client keeps its connection to the platform from one record to the next.
std::expected<void, std::string> PostWithFormData(const setting::Server& server, const std::string& path,
                                                  const nlohmann::json& record, Client& client);

}  // namespace partner
