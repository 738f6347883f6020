#include "reports/periods.hpp"

#include <chrono>
#include <cstdio>

namespace reports {
namespace {

// Days from the Monday of the start date's week to the start date (Monday
// 0 … Sunday 6); a start that is no date counts as a Monday.
int weekOffset(const std::string& start) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(start.c_str(), "%d-%u-%u%c", &y, &m, &d, &tail) != 3) return 0;
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!day.ok()) return 0;
  return static_cast<int>(std::chrono::weekday(std::chrono::sys_days(day)).iso_encoding()) - 1;
}

}  // namespace

Period periodOf(const std::string& status) {
  if (status == "0") return Period::Day;
  if (status == "1") return Period::Week;
  return Period::Month;
}

std::string periodLabel(Period period, const std::string& column, const std::string& start) {
  switch (period) {
    case Period::Day: return " DATE_FORMAT(" + column + ", '%Y-%m-%d') ";
    case Period::Week: return "FLOOR((( DATEDIFF(" + column + ", ?) + " + std::to_string(weekOffset(start)) + ")/7)+1)";
    case Period::Month: break;
  }
  return " DATE_FORMAT(" + column + ", '%Y-%m') ";
}

}  // namespace reports
