#pragma once
// The process's standard logger: start-up messages and fatal errors go to
// standard error behind the local date and time ("2024/01/31 12:00:00 msg").
#include <chrono>
#include <string>
#include <string_view>

namespace host {

// The local time now in a strftime format.
std::string localTimeText(const char* format);
// The same for a given moment.
std::string localTimeText(const char* format, std::chrono::system_clock::time_point when);

// "YYYY/MM/DD hh:mm:ss" in local time for now.
std::string consoleStamp();

// `text` with every control character (C0 but tab, DEL, and C1 written in
// UTF-8) as \xNN, so that what a client sent cannot move the cursor,
// recolour a terminal or start a new log line. Other UTF-8 stays as it is.
std::string printable(std::string_view text);

// One line on standard error behind the stamp; the message made printable.
void consoleLine(std::string_view message);

// consoleLine, then the process ends with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace host
