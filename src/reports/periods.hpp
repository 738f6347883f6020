#pragma once
// The date label a chart groups its rows by: a day "YYYY-MM-DD", a week
// number counted from the range's start (week 1 is the start's week, Monday
// to Sunday, and holds the days from the start to that Sunday), or a month
// "YYYY-MM". Every view of figures per period labels its periods so.
#include <string>

namespace reports {

enum class Period { Day, Week, Month };

// The client's "status": "0" day, "1" week, anything else month.
Period periodOf(const std::string& status);

// The label over a date column, as SQL. The week label holds one mark,
// bound to the range's start; the others hold none.
std::string periodLabel(Period period, const std::string& column, const std::string& start);

}  // namespace reports
