#pragma once
// How database values are written for clients: JSON values of row objects,
// RFC 3339 date-times, and the plain text form used in workbooks.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <string_view>

#include "db/value.hpp"

namespace shapes {

using db::DateTime;
using db::Value;

// A date-time in RFC 3339 with the local offset ("Z" for zero), fractional
// seconds only when not zero: 2024-01-31T08:15:02+08:00.
std::string rfc3339(const DateTime& t);

// The JSON value of a column value; NULL gives JSON null.
nlohmann::json toJson(const Value& v);

// The same written straight onto a JSON text, byte for byte as toJson(v).dump()
// writes it (invalid UTF-8 replaced), without building a JSON value for texts.
void appendJson(std::string& out, const Value& v);
// A JSON string of the text, as nlohmann's writer would write it.
void appendJsonString(std::string& out, std::string_view text);

// The shortest text that reads back to the same double, in exponent form
// when the decimal exponent is below -4 or 6 or more: 1.2345675e+06.
std::string shortestText(double d);
// A value as an integer: integers as they are, floating point truncated,
// text by its leading decimal digits; anything else 0.
int64_t integerOf(const Value& v);
// A whole text read as a finite decimal number ("12.5", "-3", "1e3"); nothing otherwise.
std::optional<double> parseDecimal(const std::string& text);
// A figure as the statements give it: decimal text (0 when it is not one) or a number; NULL is 0.
double decimalOf(const Value& value);

// year-month-day hour:minute:second[.fraction] +hhmm ZONE, in local time.
std::string dateTimeText(const DateTime& t);

}  // namespace shapes
