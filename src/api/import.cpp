#include "api/import.hpp"

#include <malloc.h>
#include <strings.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/context.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "host/console.hpp"
#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"
#include "xlsx/reader.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// At most this many rows of the sheet are read, the heading row included.
constexpr std::size_t rowLimit = 10000;
// Parts of a workbook are inflated up to this many bytes together: an import
// of 9,999 rows needs a few MiB, and the XML tree of a part costs many times its size.
constexpr std::uint64_t workbookLimit = 16 << 20;
// Reading a workbook at the cap takes up to about 300 MB at worst (one
// element every few bytes), 150 MB for a plain wide sheet: imports read
// their workbooks one at a time, so several at once cannot add that up.
std::mutex readingWorkbook;

// Memory freed by a worker stays with its allocator arena until it is trimmed
// (the server trims every few seconds): each import gives back what reading
// its workbook took at once, and the rest when it ends, so imports on several
// workers do not add their peaks up.
struct TrimWhenDone {
  TrimWhenDone() = default;
  TrimWhenDone(const TrimWhenDone&) = delete;
  TrimWhenDone& operator=(const TrimWhenDone&) = delete;
  ~TrimWhenDone() { malloc_trim(0); }
};

bool digits(const std::string& text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A date of four-digit year, two-digit month and day with this separator, when it exists.
std::optional<std::string> yearMonthDay(const std::string& text, char separator) {
  if (text.size() != 10 || text[4] != separator || text[7] != separator || !digits(text, 0, 4) || !digits(text, 5, 2) ||
      !digits(text, 8, 2)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(text.substr(0, 4))),
                                        std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                                        std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
  if (!day.ok()) return std::nullopt;
  return text.substr(0, 4) + "-" + text.substr(5, 2) + "-" + text.substr(8, 2);
}

std::vector<std::string> listOf(const std::string& text) {
  std::vector<std::string> items;
  for (const std::string& item : parameterNames(text)) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Texts of the workbook as they may stand in an answer: bytes that are not
// UTF-8 replaced, so a bad cell cannot break the answer.
std::string validText(const std::string& text) {
  const json replaced = host::readJson(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).value_or("");
  return replaced.is_string() ? replaced.get<std::string>() : "";
}

// The row's checks, in order: dates converted, required headings filled,
// numeric headings non-negative numbers. The failure text, or nothing.
std::optional<std::string> checkRow(json& record, const std::vector<std::string>& dates,
                                    const std::vector<std::string>& required, const std::vector<std::string>& numbers,
                                    const std::string& today) {
  for (const std::string& heading : dates) {
    if (!record.contains(heading)) continue;
    auto date = TransfTime(record[heading].get<std::string>(), today);
    if (!date) return heading + " 格式错误";
    record[heading] = *date;
  }
  for (const std::string& heading : required) {
    if (!record.contains(heading) || record[heading] == "") return heading + " 未填或格式错误";
  }
  for (const std::string& heading : numbers) {
    if (!record.contains(heading) || record[heading] == "") {
      record[heading] = 0;
      continue;
    }
    const auto value =
        record[heading].is_string() ? shapes::parseDecimal(record[heading].get<std::string>()) : std::nullopt;
    if (!value || *value < 0) return heading + " 为数值类型且不可为负数";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> TransfTime(const std::string& timestr, const std::string& today) {
  if (timestr.empty()) return today;
  std::size_t start = timestr[0] == '-' || timestr[0] == '+' ? 1 : 0;
  if (start < timestr.size() && digits(timestr, start, timestr.size() - start)) {
    long long serial = 0;
    const char* first = timestr.data() + (timestr[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, timestr.data() + timestr.size(), serial);
    // Serial days of the years 0001 to 9999 only.
    if (ec == std::errc() && end == timestr.data() + timestr.size() && serial >= -693593 && serial <= 2958465) {
      const std::chrono::sys_days day =
          std::chrono::sys_days(std::chrono::year(1899) / 12 / 30) + std::chrono::days(serial);
      const std::chrono::year_month_day ymd(day);
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      return std::string(text);
    }
    return std::unexpected("not a date: " + timestr);
  }
  if (timestr.size() == 8 && std::count(timestr.begin(), timestr.end(), '-') == 2) {
    return "20" + timestr.substr(6, 2) + "-" + timestr.substr(0, 5);
  }
  for (char separator : {'-', '/', '.'}) {
    if (auto date = yearMonthDay(timestr, separator)) return *date;
  }
  return std::unexpected("not a date: " + timestr);
}

Result ImportExcel(Request& r) {
  core::AppContext& ctx = r.ctx;
  const http::Context& c = r.http;
  auto file = c.request.files.find("file");
  if (file == c.request.files.end() || file->second.filename.empty()) {
    return Envelope{200, http::e::ERROR, json::object()};
  }
  const std::string names = formValue(c, "name");
  const std::string pastureid = formValue(c, "pastureid");
  const auto required = listOf(formValue(c, "requiredParams"));
  const auto dates = listOf(formValue(c, "dateParams"));
  const auto numbers = listOf(formValue(c, "numParams"));
  logging::Info("ImportExcel ", http::formatKeys(c.keys), c.request.remote_addr, names);

  // A file that is no workbook (or one built to blow up when unpacked) is refused before anything is written.
  const TrimWhenDone trim;  // after the rows and records below are freed
  auto rows = [&] {
    std::lock_guard reading(readingWorkbook);
    auto read = xlsx::readSheet(file->second.content, formValue(c, "sheetname"), {workbookLimit, rowLimit});
    malloc_trim(0);  // the parts and their trees, freed by now
    return read;
  }();
  if (!rows) {
    host::consoleLine("ImportExcel " + rows.error());
    return std::unexpected(Failure::validation(rows.error()));
  }

  const std::vector<std::string> statementNames = splitAtCommas(names);
  const std::string today = host::localTimeText("%Y-%m-%d", ctx.clock());
  const std::string user = r.user();

  json failed = json::array();
  int64_t success = 0;
  // One connection for the whole import, each row in a transaction of its
  // own on it: a row's failure never undoes another's, and no row pays for
  // taking and resetting a pooled connection.
  db::Session& session = r.session;
  // Each statement is looked up once for the whole import, also without the
  // statement cache; a lookup that failed fails every row with its error.
  std::vector<std::expected<db::Statement, db::Error>> statements;
  statements.reserve(statementNames.size());
  for (const std::string& name : statementNames) statements.push_back(ctx.catalogue.GetSqlByNameDB(name));
  const std::vector<std::string> headings = rows->empty() ? std::vector<std::string>{} : rows->front();
  for (std::size_t row = 1; row < rows->size(); ++row) {
    json record = json::object();
    const auto& cells = (*rows)[row];
    for (std::size_t j = 0; j < headings.size() && j < cells.size(); ++j) {
      record[validText(headings[j])] = validText(cells[j]);
    }
    auto fail = [&](const std::string& message) {
      record["error_msg"] = message;
      failed.push_back(std::move(record));
    };
    if (auto refused = checkRow(record, dates, required, numbers, today)) {
      fail(*refused);
      continue;
    }

    // The row's statements in one transaction, run again from its start when
    // it loses to another (a deadlock or a lock wait). Errors as the database
    // or the statement gave them.
    auto done = transaction(session, "ImportExcel row", [&]() -> std::expected<void, Failure> {
      for (const auto& statement : statements) {
        if (!statement) return std::unexpected(Failure::database(statement.error()));
        Params params;
        for (const std::string& item : parameterNames(statement->params)) {
          if (strcasecmp(item.c_str(), "jwt_username") == 0)
            params.emplace_back(user);
          else if (strcasecmp(item.c_str(), "pastureid") == 0)
            params.emplace_back(pastureid);
          else if (strcasecmp(item.c_str(), "snowid") == 0)
            params.emplace_back(ctx.newId());
          else
            params.push_back(record.contains(item) ? toParam(record[item]) : db::Value(std::string()));
        }
        record["input"] = "";
        auto rs = session.queryRepeated(statement->sql, params, db::Delivery::Typed);
        if (!rs) return std::unexpected(Failure::database(rs.error()));
        // A statement may refuse the row by answering a message.
        if (!rs->rows.empty()) {
          if (auto column = shapes::columnIndex(rs->columns, "msg")) {
            const auto* message = std::get_if<std::string>(&rs->rows[0][*column]);
            if (message && !message->empty()) return std::unexpected(Failure::validation(*message));
          }
        }
      }
      return {};
    });
    if (!done) {
      fail(geterrmsg(ctx, done.error().text));
      continue;
    }
    ++success;
  }
  const auto errors = static_cast<int64_t>(failed.size());
  return Envelope{200, http::e::SUCCESS,
                  json{{"result", std::move(failed)}, {"success", success}, {"err_count", errors}}};
}

}  // namespace api
