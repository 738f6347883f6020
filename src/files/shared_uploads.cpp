/*
 * Detects instances that write to a different upload folder by comparing rows in the table
 * `instance` with marker files on disk. A check first makes this instance visible in both places,
 * then looks for the marker of the other instances the table has seen lately. The periodic thread
 * and outside callers go through the same locked call, which logs a result only when it differs
 * from the last one. Destruction ends the thread before it undoes the check-in.
 */
#include "files/shared_uploads.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "host/instance.hpp"
#include "host/logging.hpp"

namespace files {
namespace {

constexpr std::string_view checkInSql =
    "INSERT INTO instance (id, host, started, seen) VALUES (?, ?, NOW(), NOW()) ON DUPLICATE KEY UPDATE seen = NOW()";
// Both `seen` and its age come from the database's NOW(), so the clocks of the hosts need not
// agree.
constexpr std::string_view othersSql =
    "SELECT id, host FROM instance WHERE id <> ? AND seen >= NOW() - INTERVAL ? SECOND ORDER BY id";
constexpr std::string_view leaveSql = "DELETE FROM instance WHERE id = ?";

std::string joined(const std::set<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

// The two settings are joined as plain text, so the separator between them has to be part of one
// of them.
std::string SharedUploads::markerOf(const std::string& instance) const {
  return (std::filesystem::path(ctx_.settings.CurrentPath + ctx_.settings.app.UploadFilesPath) /
          (".tmrd-instance-" + instance))
      .string();
}

SharedUploads::~SharedUploads() {
  // Has to come first: a check still running could put the marker and the row back after they are
  // removed below.
  checkIns_ = std::jthread();  // stops and joins a check-in under way
  if (!checkedIn_) return;
  std::error_code ignored;
  std::filesystem::remove(markerOf(ctx_.instanceId), ignored);
  const std::vector<db::Value> id{ctx_.instanceId};
  (void)ctx_.pool.exec(leaveSql, id);
}

void SharedUploads::checkInEvery(std::chrono::milliseconds period) {
  checkIns_ = std::jthread([this, period](const std::stop_token& stop) {
    // Guards no data; the condition variable merely needs a lock to wait with.
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock hold(m);
    while (!stop.stop_requested()) {
      (void)problem();
      wake.wait_for(hold, stop, period, [] { return false; });  // ends early when stopped
    }
  });
}

std::optional<std::string> SharedUploads::problem() {
  std::lock_guard one(mutex_);
  auto answer = check();
  // `logged_` starts empty, so a good first check logs nothing, while a different set of missing
  // instances is logged as a new answer.
  if (answer != logged_) {
    if (answer) {
      logging::Error("upload folder check:", *answer);
    } else if (logged_) {
      logging::Info("upload folder check: shared with every recent instance again");
    }
    logged_ = answer;
  }
  return answer;
}

std::optional<std::string> SharedUploads::check() {
  const std::string marker = markerOf(ctx_.instanceId);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ec);
  if (!std::filesystem::exists(marker, ec)) {
    std::ofstream out(marker);
    out << ctx_.instanceId << '\n';
    // One test covers a failed open as well as a failed write, since either leaves the stream in a
    // failed state.
    if (!out.flush()) return "the upload folder cannot be written: " + marker;
  }
  const std::vector<db::Value> me{ctx_.instanceId, host::hostName()};
  if (auto done = ctx_.pool.exec(checkInSql, me); !done) {
    return "this instance cannot check in (table instance): " + done.error().message;
  }
  // Set once the row exists; the destructor removes row and marker only then.
  checkedIn_ = true;

  const std::vector<db::Value> recent{ctx_.instanceId, int64_t{ctx_.settings.server.InstanceSeenWithin.count()}};
  auto others = ctx_.pool.query(othersSql, recent, db::Delivery::Text);
  if (!others) return "the other instances cannot be read (table instance): " + others.error().message;
  // Sorted, so the same missing instances give the same text and problem() does not log them
  // again.
  std::set<std::string> missing;
  for (const db::Row& row : others->rows) {
    const std::string id = std::get<std::string>(row[0]);
    // With `ec` given, a marker that cannot be examined counts as missing too.
    if (!std::filesystem::exists(markerOf(id), ec)) missing.insert(id + " on " + std::get<std::string>(row[1]));
  }
  if (missing.empty()) return std::nullopt;
  return "the upload folder is not shared with every instance: " + ctx_.settings.app.UploadFilesPath +
         " holds no marker of " + joined(missing);
}

}  // namespace files
