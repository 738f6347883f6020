/*
 * Writes a date and time after a layout, and reads a date back from such a text. Both directions
 * walk the layout from left to right, try the tokens in the same fixed order and treat whatever
 * matches none as literal text. parseReferenceDate() ends by passing what it read to
 * formatReferenceTime() and accepts only an identical result, so a token added or changed in one
 * chain must be changed in the other too.
 */
#include "host/reference_time.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace host {
namespace {

constexpr std::array<const char*, 12> monthNames = {"January",   "February", "March",    "April",
                                                    "May",       "June",     "July",     "August",
                                                    "September", "October",  "November", "December"};
// Starts with Sunday because tm_wday and weekday::c_encoding() both count from Sunday as 0.
constexpr std::array<const char*, 7> dayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

// Pads on the left up to the width and never shortens: 5 at width 2 gives "05", or " 5" with a
// blank as pad, and 12 at width 1 stays "12".
void appendNumber(std::string& out, int value, int width, char pad = '0') {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  for (int n = static_cast<int>(std::char_traits<char>::length(text)); n < width; ++n) out += pad;
  out += text;
}

// Hours 0 and 12 both leave 0 and are written as 12; 13 becomes 1.
int hour12(const std::tm& t) {
  int h = t.tm_hour % 12;
  return h == 0 ? 12 : h;
}

}  // namespace

// tm_mon and tm_wday index the name tables unchecked, so the caller must keep them within 0 to 11
// and 0 to 6.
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
    // The order decides the meaning: were "1" tried before "15", the hour token would be read as a
    // month followed by seconds.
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

// A field that occurs twice in the layout keeps its last value; the comparison at the end then
// refuses a text whose two mentions disagree.
std::optional<std::chrono::year_month_day> parseReferenceDate(std::string_view layout, std::string_view text) {
  std::tm t{};
  int year = 0, month = 0;
  int hour24 = -1, hour12 = -1;  // -1: not in the layout
  bool afternoon = false, hasYear = false, hasMonth = false, hasDay = false;
  size_t i = 0, at = 0;
  auto take = [&](std::string_view token) {
    if (layout.substr(i, token.size()) != token) return false;
    i += token.size();
    return true;
  };
  // Between fewest and most digits; variable widths take as many as there are.
  auto number = [&](size_t fewest, size_t most, int& value) {
    // Callers ask for at most four digits, so v cannot overflow. With too few digits, neither the
    // position nor the value changes.
    size_t n = 0;
    int v = 0;
    while (n < most && at + n < text.size() && std::isdigit(static_cast<unsigned char>(text[at + n]))) {
      v = v * 10 + (text[at + n] - '0');
      ++n;
    }
    if (n < fewest) return false;
    at += n;
    value = v;
    return true;
  };
  // One of the names, whole or cut to `length` letters; its index.
  auto name = [&](const auto& names, size_t length, int& index) {
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string_view candidate = std::string_view(names[k]).substr(0, length);
      if (text.substr(at).starts_with(candidate)) {
        at += candidate.size();
        index = static_cast<int>(k);
        return true;
      }
    }
    return false;
  };
  auto noon = [&](std::string_view am, std::string_view pm) {
    afternoon = text.substr(at, 2) == pm;
    if (!afternoon && text.substr(at, 2) != am) return false;
    at += 2;
    return true;
  };
  int weekday = 0, hour = 0;
  bool ok = true;
  while (ok && i < layout.size()) {
    if (take("January")) {
      ok = hasMonth = name(monthNames, std::string_view::npos, month);
      ++month;
    } else if (take("Jan")) {
      ok = hasMonth = name(monthNames, 3, month);
      ++month;
    } else if (take("Monday")) {
      ok = name(dayNames, std::string_view::npos, weekday);
    } else if (take("Mon")) {
      ok = name(dayNames, 3, weekday);
    } else if (take("2006")) {
      ok = hasYear = number(4, 4, year);
    } else if (take("01")) {
      ok = hasMonth = number(2, 2, month);
    } else if (take("02")) {
      ok = hasDay = number(2, 2, t.tm_mday);
    } else if (take("03")) {
      ok = number(2, 2, hour);
      hour12 = hour;
    } else if (take("04")) {
      ok = number(2, 2, t.tm_min);
    } else if (take("05")) {
      ok = number(2, 2, t.tm_sec);
    } else if (take("06")) {
      ok = hasYear = number(2, 2, year);
      // Two-digit years 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to 2068.
      year += year < 69 ? 2000 : 1900;
    } else if (take("_2")) {
      // The blank is optional at this point, but "5" without it is refused at the end, where the
      // layout writes " 5".
      if (text.substr(at, 1) == " ") ++at;
      ok = hasDay = number(1, 2, t.tm_mday);
    } else if (take("15")) {
      ok = number(2, 2, hour);
      hour24 = hour;
    } else if (take("PM")) {
      ok = noon("AM", "PM");
    } else if (take("pm")) {
      ok = noon("am", "pm");
    } else if (take("1")) {
      ok = hasMonth = number(1, 2, month);
    } else if (take("2")) {
      ok = hasDay = number(1, 2, t.tm_mday);
    } else if (take("3")) {
      ok = number(1, 2, hour);
      hour12 = hour;
    } else if (take("4")) {
      ok = number(1, 2, t.tm_min);
    } else if (take("5")) {
      ok = number(1, 2, t.tm_sec);
    } else {
      // The position can pass the end of the text only when ok is false, and that ends the loop
      // before another substr(at) could throw.
      ok = at < text.size() && text[at] == layout[i];
      ++at;
      ++i;
    }
  }
  if (!ok || at != text.size() || !hasYear || !hasMonth || !hasDay) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(t.tm_mday)}};
  // Refuses a day such as 2023-02-29 or a month such as 13. It must come before the formatting
  // below, where tm_mon indexes the month names.
  if (!date.ok()) return std::nullopt;
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  // The weekday comes from the date, not from the text, so "Tue 2024-02-05" is refused: that day
  // is written back as "Mon".
  t.tm_wday = static_cast<int>(std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding());
  // A 24-hour value wins over a 12-hour one. Otherwise 12 AM gives 0, 12 PM gives 12 and 3 PM
  // gives 15; a layout without an hour counts as 0, plus 12 if the text says PM.
  t.tm_hour = hour24 >= 0 ? hour24 : std::max(hour12, 0) % 12 + (afternoon ? 12 : 0);
  // Read back only what the layout itself writes: "1" then "2" can split "111" either way.
  if (formatReferenceTime(layout, t) != text) return std::nullopt;
  return date;
}

}  // namespace host
