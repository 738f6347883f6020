#pragma once
// Dates written in reference-date notation: a layout shows how the moment
// 2006-01-02 15:04:05 (Monday, January) would look, and each of its numbers
// stands for that field of the moment being formatted. Supported tokens:
// 2006 06 | 01 1 Jan January | 02 2 _2 | 15 03 3 | 04 4 | 05 5 | Mon Monday | PM pm.
// Everything else is copied as it stands.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace host {

std::string formatReferenceTime(std::string_view layout, const std::tm& moment);

// The date of a text written with the layout: none when the text is not one
// the layout writes, or the layout holds no year, month or day.
std::optional<std::chrono::year_month_day> parseReferenceDate(std::string_view layout, std::string_view text);

}  // namespace host
