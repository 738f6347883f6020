#pragma once
// The partner platform's wire forms: where its API lies ([server] BOVISURL),
// how master data is asked for and how a feeding record is handed over.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/value.hpp"
#include "host/config.hpp"
#include "partner/outbound.hpp"

namespace partner {

// POST {"farmId": N} to the kind's path: the answer's "data" array, or why
// there is none (unreachable, an HTTP status other than 2xx, an answer that
// cannot be read, "status" other than 0).
std::expected<nlohmann::json, std::string> fetchMasterData(const setting::Server& server, const std::string& path);

// A push record's JSON text written straight from the rows, without a JSON
// tree: {"data":[line,...],"farmId":N,"id":"...","projName":"..."}. A line
// holds every column of the lines but the first (the plan key), keyed by
// its name, in the order of the names; NULL is null, the number columns are
// numbers (null when the text is none), the rest texts. The bytes are those
// nlohmann's writer gives for the same record built as a tree.
class RecordWriter {
 public:
  // The columns' keys and their order are settled once, for every record of the result.
  RecordWriter(const db::ResultSet& lines, std::span<const char* const> numberKeys);
  std::string record(std::span<const db::Row* const> lines, int64_t farmId, std::string_view id,
                     std::string_view projName) const;

 private:
  struct Column {
    std::size_t index;
    std::string key;  // "name": as JSON text
    bool number;
  };
  std::vector<Column> columns_;
  std::size_t lineBytes_ = 0;  // a guess of a line's length, to reserve the record at once
};

// Whether the records sent are written to the log: only when the server runs
// in debug mode ([server] RunMode debug, or empty).
bool logsRecords(const setting::Server& server);

// POST the record as the multipart field "formData": nothing, or the error.
// A transport failure, an HTTP status other than 2xx, or "status" 1 (its
// "message" then is the error) fail; any other answer, also one that cannot
// be read, counts as accepted.
// The client keeps its connection to the platform from one record to the next.
std::expected<void, std::string> PostWithFormData(const setting::Server& server, const std::string& path,
                                                  const std::string& record, Client& client);

}  // namespace partner
