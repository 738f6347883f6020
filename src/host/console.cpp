/*
 * Formats local times and writes stamped lines to standard error. consoleLine builds the stamp,
 * the escaped message and the line break into one string before a single fwrite, and fatal sends
 * its message down the same path before it ends the process.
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
  // strftime returns 0 when the result with its terminator does not fit into 64 bytes, so such a
  // format gives an empty text.
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

std::string consoleStamp() { return localTimeText("%Y/%m/%d %H:%M:%S"); }

std::string printable(std::string_view text) {
  auto control = [](unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; };
  auto c1 = [&](std::size_t i) {  // U+0080..U+009F
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (control(byte) || c1(i)) {
      // ++i consumes the second byte of a C1 pair: the bytes C2 9B come out as the single escape
      // \x9B.
      const int escaped = c1(i) ? static_cast<unsigned char>(text[++i]) : byte;
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", escaped);
      out += hex;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

void consoleLine(std::string_view message) {
  std::string line = consoleStamp();
  line += ' ';
  line += printable(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message) {
  consoleLine(message);
  // _Exit need not flush stdio buffers, so pending standard output is written out here first.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace host
