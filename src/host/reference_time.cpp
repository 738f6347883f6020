#include "host/reference_time.hpp"

#include <array>
#include <cstdio>

namespace host {
namespace {

constexpr std::array<const char*, 12> monthNames = {"January",   "February", "March",    "April",
                                                    "May",       "June",     "July",     "August",
                                                    "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> dayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

void appendNumber(std::string& out, int value, int width, char pad = '0') {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  for (int n = static_cast<int>(std::char_traits<char>::length(text)); n < width; ++n) out += pad;
  out += text;
}

int hour12(const std::tm& t) {
  int h = t.tm_hour % 12;
  return h == 0 ? 12 : h;
}

}  // namespace

std::string formatReferenceTime(std::string_view layout, const std::tm& t) {
  std::string out;
  size_t i = 0;
  // Longest tokens first at every position, as the notation requires.
  auto take = [&](std::string_view token) {
    if (layout.substr(i, token.size()) != token) return false;
    i += token.size();
    return true;
  };
  while (i < layout.size()) {
    if (take("January"))
      out += monthNames[static_cast<std::size_t>(t.tm_mon)];
    else if (take("Jan"))
      out += std::string_view(monthNames[static_cast<std::size_t>(t.tm_mon)]).substr(0, 3);
    else if (take("Monday"))
      out += dayNames[static_cast<std::size_t>(t.tm_wday)];
    else if (take("Mon"))
      out += std::string_view(dayNames[static_cast<std::size_t>(t.tm_wday)]).substr(0, 3);
    else if (take("2006"))
      appendNumber(out, t.tm_year + 1900, 4);
    else if (take("01"))
      appendNumber(out, t.tm_mon + 1, 2);
    else if (take("02"))
      appendNumber(out, t.tm_mday, 2);
    else if (take("03"))
      appendNumber(out, hour12(t), 2);
    else if (take("04"))
      appendNumber(out, t.tm_min, 2);
    else if (take("05"))
      appendNumber(out, t.tm_sec, 2);
    else if (take("06"))
      appendNumber(out, (t.tm_year + 1900) % 100, 2);
    else if (take("_2"))
      appendNumber(out, t.tm_mday, 2, ' ');
    else if (take("15"))
      appendNumber(out, t.tm_hour, 2);
    else if (take("PM"))
      out += t.tm_hour >= 12 ? "PM" : "AM";
    else if (take("pm"))
      out += t.tm_hour >= 12 ? "pm" : "am";
    else if (take("1"))
      appendNumber(out, t.tm_mon + 1, 1);
    else if (take("2"))
      appendNumber(out, t.tm_mday, 1);
    else if (take("3"))
      appendNumber(out, hour12(t), 1);
    else if (take("4"))
      appendNumber(out, t.tm_min, 1);
    else if (take("5"))
      appendNumber(out, t.tm_sec, 1);
    else
      out += layout[i++];
  }
  return out;
}

}  // namespace host
