/*
 * Converts single database values to JSON, plain text and numbers. toJson builds a JSON value and
 * appendJson writes the same content straight into a string, sharing the date format and the rule
 * for whole numbers so that both agree. Dates are taken as local wall-clock time, and their offset
 * is looked up in the process's time zone. The numeric readers give 0 for what they cannot
 * convert, except parseDecimal, which reports it as nothing.
 */
#include "shapes/values.hpp"

#include <cstdlib>

#include <charconv>
#include <cmath>
#include <ctime>

namespace shapes {
namespace {

// The local zone's offset and abbreviation at that wall-clock moment.
struct Zone {
  long offsetSeconds = 0;
  std::string name;
};

Zone zoneAt(const DateTime& t) {
  std::tm wall{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  wall.tm_year = t.year - 1900;
  wall.tm_mon = t.month - 1;
  wall.tm_mday = t.day;
  wall.tm_hour = t.hour;
  wall.tm_min = t.minute;
  wall.tm_sec = t.second;
  // The instant whose local wall clock reads t: start from t read as UTC and
  // correct by the offset, twice for a moment near a change of offset.
  // (localtime_r keeps the loaded zone; mktime would re-read it on every call.)
  const std::time_t asUtc = timegm(&wall);
  std::tm local{};
  std::time_t when = asUtc;
  // At UTC+8 a wall time of 12:00 is first taken as 12:00 UTC; subtracting 28800 seconds gives
  // 04:00 UTC, whose local clock reads 12:00. The second pass uses the offset in force at that
  // corrected instant.
  for (int i = 0; i < 2; ++i) {
    localtime_r(&when, &local);
    when = asUtc - local.tm_gmtoff;
  }
  // The loop changed when after its last lookup, so the offset and name are read once more for the
  // final instant.
  localtime_r(&when, &local);
  return {local.tm_gmtoff, local.tm_zone ? local.tm_zone : ""};
}

bool isZeroDate(const DateTime& t) { return t.year == 0 && t.month == 0 && t.day == 0; }

// ".5", ".000123": the fraction without trailing zeros, empty when zero.
std::string fraction(unsigned microsecond) {
  if (microsecond == 0) return {};
  char text[16];
  // Padding to six digits before trimming keeps the leading zeros; without it 123 microseconds
  // would read as .123 seconds.
  std::snprintf(text, sizeof text, "%06u", microsecond % 1000000);
  std::string f = text;
  while (!f.empty() && f.back() == '0') f.pop_back();
  return "." + f;
}

std::string offsetText(long seconds, bool colon) {
  char text[48];
  // The sign is taken before labs because the hours alone can lose it: -1800 seconds has to read
  // -00:30. An offset of 19800 reads +05:30.
  const char sign = seconds < 0 ? '-' : '+';
  seconds = std::labs(seconds);
  std::snprintf(text, sizeof text, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, seconds / 3600, (seconds / 60) % 60);
  return text;
}

}  // namespace

std::string rfc3339(const DateTime& t) {
  if (isZeroDate(t)) return "0001-01-01T00:00:00Z";  // a zero date reads as the zero time
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const Zone zone = zoneAt(t);
  // Any zone whose offset is zero at that moment is written as Z, not just UTC itself.
  return text + fraction(t.microsecond) + (zone.offsetSeconds == 0 ? "Z" : offsetText(zone.offsetSeconds, true));
}

std::string dateTimeText(const DateTime& t) {
  if (isZeroDate(t)) return "0001-01-01 00:00:00 +0000 UTC";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const Zone zone = zoneAt(t);
  // Unlike rfc3339, a zero offset is spelled +0000 here, and the zone's abbreviation follows it.
  return text + fraction(t.microsecond) + " " + offsetText(zone.offsetSeconds, false) + " " + zone.name;
}

nlohmann::json toJson(const Value& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return nullptr;
        else if constexpr (std::is_same_v<T, DateTime>)
          return rfc3339(x);
        else if constexpr (std::is_same_v<T, double>) {
          // Whole numbers are written without a fraction, as clients have always received them.
          if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < 9007199254740992.0) {
            // Below this bound, 2 to the power 53, a double holds each whole number exactly and
            // the cast fits: 3.0 becomes 3.
            return static_cast<int64_t>(x);
          }
          // NaN and infinity also arrive here; the JSON library dumps them as null.
          return x;
        } else
          return x;
      },
      v);
}

namespace {

// Valid UTF-8 with nothing a JSON writer escapes: such a text is written as it is.
bool plainJsonText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++i;
      continue;
    }
    // Continuation bytes and the leads 0xC0 and 0xC1 get length 0 and are refused, as they cannot
    // start a valid character.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // The length is checked against the end first, so the loop below does not read past a
    // character that was cut short.
    if (length == 0 || c > 0xF4 || i + length > text.size()) return false;
    // The shift leaves the lead byte's payload bits, four of them for length 3. The bytes E5 90 8D
    // give 5, then 0x150, then 0x540D.
    unsigned code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  if (plainJsonText(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump would throw
  // on it.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendJson(std::string& out, const Value& v) {
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          char text[24];
          auto [end, ec] = std::to_chars(text, text + sizeof text, x);
          out.append(text, end);
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendJsonString(out, x);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out += '"';
          out += rfc3339(x);
          out += '"';
        } else {
          // Only double is left for this branch. Going through toJson keeps whole numbers without
          // a fraction here too.
          out += toJson(Value(x)).dump();
        }
      },
      v);
}

std::string shortestText(double d) {
  // These two must leave first: their to_chars text has no exponent, so the stoi below would
  // throw.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
  std::string scientific(text, end);
  const auto e = scientific.find('e');
  const int exponent = std::stoi(scientific.substr(e + 1));
  // Exponents from -4 to 5 are written in fixed form: 0.0001 and 123456 stay as they are, while
  // 0.00001 becomes 1e-05 and 1234567 becomes 1.234567e+06.
  if (exponent < -4 || exponent >= 6) {
    // to_chars writes at least two exponent digits already: 1.2345675e+06.
    return scientific;
  }
  auto [fixedEnd, fixedEc] = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  return std::string(text, fixedEnd);
}

int64_t integerOf(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t n = 0;
    // A leading integer is enough here, unlike in getValue: "12.7" gives 12. With no digits at the
    // start, or a number out of range, n keeps its 0.
    std::from_chars(s->data(), s->data() + s->size(), n);
    return n;
  }
  return 0;
}

std::optional<double> parseDecimal(const std::string& text) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // Refuses text without a number, text with anything after it, even a space, and results that are
  // not finite, such as "inf" or "1e999".
  if (end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

double decimalOf(const Value& value) {
  // Unreadable text and a real zero look the same in the result; parseDecimal tells them apart.
  if (const auto* text = std::get_if<std::string>(&value)) return parseDecimal(*text).value_or(0);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&value)) return static_cast<double>(*u);
  return 0;
}

}  // namespace shapes
