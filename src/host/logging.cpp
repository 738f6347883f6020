/*
 * Appends log lines to a file with a dated name, replaces that file periodically and removes dated
 * files that are past their keep time. start opens the file, fills the shared State and launches
 * the reopener thread; from then on write and the reopener both use the file under State's lock.
 * stop joins the thread before it closes the file, so the file is not reopened behind it. Before
 * start and after stop, write drops its lines.
 */
#include "host/logging.hpp"

#include <algorithm>
#include <atomic>

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/console.hpp"
#include "host/reference_time.hpp"

namespace logging {
namespace {

// Atomic because appendCut reads it without State's lock, possibly while another thread sets it.
std::atomic<std::size_t> valueLimit{4096};

namespace fs = std::filesystem;

// Members are destroyed in reverse order, so reopener has to stay last: its destructor requests a
// stop and joins the thread while the lock, the file and the settings still exist.
struct State {
  std::mutex lock;  // one lock for prefix, line and file replacement
  File file;
  std::string basePath;
  setting::App app;
  std::jthread reopener;
};

State& state() {
  static State s;
  return s;
}

std::expected<File, std::string> openCurrent(const std::string& basePath, const setting::App& app) {
  return MustOpen(logFileName(app, std::chrono::system_clock::now()), logDirectory(basePath, app));
}

std::chrono::year_month_day localDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
  return {std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
          std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// Called with the log file open and its lock free: the removals are logged.
void removeOldLogsNow(const std::string& basePath, const setting::App& app) {
  const auto removed = removeOldLogs(logDirectory(basePath, app), app, std::chrono::system_clock::now());
  if (removed.empty()) return;
  std::string names;
  for (const std::string& name : removed) names += (names.empty() ? "" : " ") + name;
  Info("log files older than " + std::to_string(app.LogKeepDays) + " days removed: " + names);
}

void reopenEvery(const std::stop_token& stop, std::chrono::milliseconds period) {
  std::mutex m;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock hold(m);
      // The predicate is always false and nobody notifies, so the wait ends only at the deadline
      // or on a stop request, which is told apart right after it.
      if (wake.wait_until(hold, stop, next, [] { return false; }); stop.stop_requested()) return;
    }
    // Counted from the previous deadline rather than from now, so the time spent reopening does
    // not shift the rhythm.
    next += period;
    State& s = state();
    {
      // Held from closing the old file until the new one is in place, so a concurrent write waits
      // instead of finding no file and losing its line.
      std::lock_guard hold(s.lock);
      s.file.reset();
      auto opened = openCurrent(s.basePath, s.app);
      if (!opened) host::fatal("logging.Setup err: " + opened.error());
      s.file = std::move(*opened);
    }
    removeOldLogsNow(s.basePath, s.app);  // both fixed while this task runs
  }
}

}  // namespace

const char* levelName(Level level) {
  static const char* const names[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  // The enum's value is the index, so the names must stand in the order of Level.
  return names[static_cast<int>(level)];
}

bool CheckNotExist(const std::string& path) {
  struct stat info;
  // errno is read only after stat has failed. An existing path, or a failure of another kind,
  // gives false.
  return stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool CheckPermission(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) != 0 && errno == EACCES;
}

std::error_code IsNotExistMkDir(const std::string& path) {
  std::error_code ec;
  // When the path exists, or stat fails for another reason, nothing is created and the empty error
  // code reports success; a remaining problem then shows up when MustOpen opens the file.
  if (CheckNotExist(path)) {
    fs::create_directories(path, ec);  // 0777 reduced by the file-creation mask
  }
  return ec;
}

std::expected<File, std::string> MustOpen(const std::string& fileName, const std::string& filePath) {
  if (CheckPermission(filePath)) return std::unexpected("file.CheckPermission Permission denied src: " + filePath);
  if (auto ec = IsNotExistMkDir(filePath)) {
    return std::unexpected("file.IsNotExistMkDir src: " + filePath + ", err: " + ec.message());
  }
  // No separator is added, so filePath must end with one; logDirectory joins its parts just as
  // plainly, which leaves the closing slash to LogSavePath.
  const std::string full = filePath + fileName;
  // Append mode keeps what the file already holds when a restart or a reopening arrives at the
  // same name.
  File file(std::fopen(full.c_str(), "a+"));  // created with 0666 & ~umask, i.e. 0644 usually
  if (!file) return std::unexpected("Fail to OpenFile :open " + full + ": " + std::strerror(errno));
  return file;
}

std::string logDirectory(const std::string& basePath, const setting::App& app) {
  return basePath + app.RuntimeRootPath + app.LogSavePath;
}

std::string logFileName(const setting::App& app, std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return app.LogSaveName + host::formatReferenceTime(app.TimeFormat, local) + "." + app.LogFileExt;
}

std::vector<std::string> removeOldLogs(const std::string& directory, const setting::App& app,
                                       std::chrono::system_clock::time_point now) {
  std::vector<std::string> removed;
  if (app.LogKeepDays <= 0) return removed;
  // Both sides of the age are calendar dates, so it is a whole number of days whatever the hour or
  // a clock change.
  const std::chrono::sys_days today{localDate(now)};
  const std::string suffix = "." + app.LogFileExt;
  std::error_code ec;
  // With the error code overloads a missing or unreadable directory ends the loop instead of
  // throwing.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // The length test keeps prefix and suffix from overlapping: with the save name "a." and the
    // suffix ".log", "a.log" passes both other tests, but its date length would be 5 - 2 - 4 and
    // wrap around.
    if (!entry.is_regular_file(ignored) || name.size() < app.LogSaveName.size() + suffix.size() ||
        !name.starts_with(app.LogSaveName) || !name.ends_with(suffix)) {
      continue;
    }
    const std::string_view date =
        std::string_view(name).substr(app.LogSaveName.size(), name.size() - app.LogSaveName.size() - suffix.size());
    const auto dated = host::parseReferenceDate(app.TimeFormat, date);
    // With LogKeepDays 7 and today the 31st, a file dated the 24th is 7 days old and stays, while
    // one of the 23rd goes. A name whose middle part is no date is left alone.
    if (!dated || (today - std::chrono::sys_days{*dated}).count() <= app.LogKeepDays) continue;
    if (fs::remove(entry.path(), ignored)) removed.push_back(name);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

std::expected<void, std::string> start(const std::string& basePath, const setting::App& app,
                                       std::chrono::milliseconds period) {
  // The old reopener must have ended before the settings it reads are replaced. If opening then
  // fails, logging stays stopped.
  stop();
  State& s = state();
  auto opened = openCurrent(basePath, app);
  if (!opened) return std::unexpected("logging.Setup err: " + opened.error());
  {
    std::lock_guard hold(s.lock);
    s.file = std::move(*opened);
    s.basePath = basePath;
    s.app = app;
  }
  // A negative setting becomes 0, which appendCut takes as no limit.
  setValueLimit(static_cast<std::size_t>(std::max<int64_t>(app.LogValueMax, 0)));
  removeOldLogsNow(basePath, app);
  // Started last, since the thread reads basePath and app from State. jthread passes its stop
  // token as the first argument.
  s.reopener = std::jthread(reopenEvery, period);
  return {};
}

void stop() {
  State& s = state();
  if (s.reopener.joinable()) {
    s.reopener.request_stop();
    // Joined before the lock is taken: the reopener may need that lock to finish its round, and
    // waiting for it while holding the lock would block both.
    s.reopener.join();
  }
  std::lock_guard hold(s.lock);
  s.file.reset();
}

void Setup() {
  // Without a current path the directory consists of RuntimeRootPath and LogSavePath alone.
  const std::string base = setting::GetCurrentPath().value_or("");
  auto started = start(base, setting::AppSetting, std::chrono::hours(24));
  if (!started) host::fatal(started.error());
  host::consoleLine("[info] log files in " + logDirectory(base, setting::AppSetting));
}

void setValueLimit(std::size_t bytes) { valueLimit.store(bytes); }

void appendCut(std::string& out, std::string_view text) {
  const std::size_t limit = valueLimit.load(std::memory_order_relaxed);
  if (limit == 0 || text.size() <= limit) {
    out += text;
    return;
  }
  // text[end] is the first byte left out; while it continues a character, the cut moves back. With
  // limit 4, "abc€" (6 bytes) has a continuation byte at 4 and the lead byte at 3, so "abc" is
  // kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  out += text.substr(0, end);
  out += "…(cut, " + std::to_string(text.size()) + " bytes)";
}

std::string cutValue(std::string_view text) {
  std::string out;
  appendCut(out, text);
  return out;
}

void write(Level level, const std::source_location& where, const std::string& message) {
  std::string line = "[";
  line += levelName(level);
  line += ']';
  // A location without a line number or file name is left out, brackets included.
  if (where.line() != 0 && where.file_name() && *where.file_name()) {
    line += '[';
    line += fs::path(where.file_name()).filename().string();
    line += ':';
    line += std::to_string(where.line());
    line += ']';
  }
  line += host::localTimeText("%Y/%m/%d %H:%M:%S ");
  // A line break inside the message becomes \x0A, so one call gives one line in the file.
  line += host::printable(message);
  line += '\n';
  State& s = state();
  // Taken only once the line is complete, so formatting does not hold up other threads, and lines
  // do not mix.
  std::lock_guard hold(s.lock);
  if (!s.file) return;
  std::fwrite(line.data(), 1, line.size(), s.file.get());  // a failed write is ignored
  // Flushed after each line, so what was logged has left the process's buffer if it ends abruptly.
  std::fflush(s.file.get());
}

}  // namespace logging
