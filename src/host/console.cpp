/*
 * Puts the local date and time before a message and writes it to standard error, after which fatal
 * also ends the process.
 */
#include "host/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace host {

std::string localTimeText(const char* format) { return localTimeText(format, std::chrono::system_clock::now()); }

std::string localTimeText(const char* format, std::chrono::system_clock::time_point when) {
  const std::time_t now = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns 0 when the text and its terminator need more than 64 bytes, which gives an
  // empty string here.
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

std::string consoleStamp() { return localTimeText("%Y/%m/%d %H:%M:%S"); }

void consoleLine(std::string_view message) {
  std::string line = consoleStamp();
  line += ' ';
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message) {
  consoleLine(message);
  // _Exit runs no destructors and leaves stdio buffers unwritten on Linux, so pending standard
  // output is flushed first.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace host
