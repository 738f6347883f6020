#pragma once
// The application log file: INFO and ERROR lines marked with the caller's
// source file and line, in a file named after the date it was opened, which
// is reopened every 24 hours from start so lines land in the current date's file.
// Files dated more than LogKeepDays back are removed at start and at each reopening.
#include <chrono>
#include <cstdio>
#include <expected>
#include <memory>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "host/config.hpp"

namespace logging {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };
const char* levelName(Level level);

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// File utilities.
bool CheckNotExist(const std::string& path);
bool CheckPermission(const std::string& path);
std::error_code IsNotExistMkDir(const std::string& path);
std::expected<File, std::string> MustOpen(const std::string& fileName, const std::string& filePath);

// Where the log lies for the given base directory, settings and moment.
std::string logDirectory(const std::string& basePath, const setting::App& app);
std::string logFileName(const setting::App& app, std::chrono::system_clock::time_point when);

// Removes the files of `directory` named as logFileName names them whose date
// lies more than app.LogKeepDays days before the local date of `now` (0 or
// less: none); other files stay. The names removed.
std::vector<std::string> removeOldLogs(const std::string& directory, const setting::App& app,
                                       std::chrono::system_clock::time_point now);

// Opens the first file and starts the reopening task; the error is the
// complete fatal message. `period` is 24 hours outside tests.
std::expected<void, std::string> start(const std::string& basePath, const setting::App& app,
                                       std::chrono::milliseconds period);
// Stops the reopening task and closes the file (tests).
void stop();

// At start-up: start() below the executable's directory, ending the process on failure.
void Setup();

// Writes one whole line: prefix, date and time, message.
void write(Level level, const std::source_location& where, const std::string& message);

// A logged value longer than the limit (LogValueMax, 4096 bytes by default) is
// cut at a character boundary and marked "…(cut, N bytes)", N its whole length.
void setValueLimit(std::size_t bytes);
void appendCut(std::string& out, std::string_view text);
std::string cutValue(std::string_view text);

// The arguments as one bracketed list in their plain text form: "[a 1 true]".
template <typename... Args>
std::string bracketed(const Args&... args) {
  std::string line = "[";
  bool first = true;
  [[maybe_unused]] auto add = [&](const auto& arg) {
    if (!first) line += ' ';
    first = false;
    if constexpr (std::is_convertible_v<decltype(arg), std::string_view>) {
      appendCut(line, arg);  // texts need no stream
    } else {
      std::ostringstream out;
      out << std::boolalpha << arg;
      appendCut(line, std::move(out).str());
    }
  };
  (add(args), ...);
  line += ']';
  return line;
}

// logging::Info(a, b, ...) and logging::Error(a, b, ...) record their caller's location.
template <typename... Args>
struct Info {
  explicit Info(const Args&... args, std::source_location where = std::source_location::current()) {
    write(Level::Info, where, bracketed(args...));
  }
};
template <typename... Args>
Info(const Args&...) -> Info<Args...>;

template <typename... Args>
struct Error {
  explicit Error(const Args&... args, std::source_location where = std::source_location::current()) {
    write(Level::Error, where, bracketed(args...));
  }
};
template <typename... Args>
Error(const Args&...) -> Error<Args...>;

}  // namespace logging
