/*
 * Checks formatting and parsing of times by layouts that show a sample moment, such as "2006-01-02
 * 15:04:05", instead of using percent codes. Fixed moments go through host::formatReferenceTime
 * and are compared with the expected text; the results of several layouts then go back through
 * host::parseReferenceDate, which must find the same date. Texts that don't fit their layout must
 * give no date.
 */
#include "host/reference_time.hpp"

#include <gtest/gtest.h>

namespace {

// A calendar moment with its weekday filled in.
std::tm moment(int year, int month, int day, int hour, int minute, int second) {
  // struct tm counts years from 1900 and months from 0.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm and gmtime_r both work in UTC, so the trip to seconds and back adds the weekday without
  // the machine's time zone shifting the hour.
  const std::time_t seconds = timegm(&t);
  gmtime_r(&seconds, &t);
  return t;
}

TEST(ReferenceTime, LayoutsFormatTheirFields) {
  const std::tm afternoon = moment(2024, 1, 31, 13, 45, 6);  // a Wednesday
  // Single-digit fields tell the padded forms apart: for day 5, "02" gives "05", "2" gives "5" and
  // "_2" gives " 5". Hour 0 must read 12 AM on the 12-hour clock but 00 with "15".
  const std::tm midnight = moment(2009, 9, 5, 0, 8, 9);      // a Saturday
  const std::tm noon = moment(2030, 12, 1, 12, 0, 0);        // a Sunday
  const struct {
    const char* layout;
    std::tm when;
    const char* expected;
  } cases[] = {
      {"20060102", afternoon, "20240131"},
      {"20060102", midnight, "20090905"},
      {"2006-01-02 15:04:05", afternoon, "2024-01-31 13:45:06"},
      {"2006-01-02 15:04:05", midnight, "2009-09-05 00:08:09"},
      {"06", midnight, "09"},
      {"1", afternoon, "1"},
      {"1", noon, "12"},
      {"01", midnight, "09"},
      {"2", midnight, "5"},
      {"2", afternoon, "31"},
      {"02", midnight, "05"},
      {"_2", midnight, " 5"},
      {"_2", afternoon, "31"},
      {"3", afternoon, "1"},
      {"03", afternoon, "01"},
      {"15", afternoon, "13"},
      {"3", midnight, "12"},
      {"03", midnight, "12"},
      {"15", midnight, "00"},
      {"3", noon, "12"},
      {"15", noon, "12"},
      {"4:5", midnight, "8:9"},
      {"Jan", afternoon, "Jan"},
      {"Jan", midnight, "Sep"},
      {"January", midnight, "September"},
      {"Mon", afternoon, "Wed"},
      {"Monday", afternoon, "Wednesday"},
      {"Monday", noon, "Sunday"},
      {"PM", afternoon, "PM"},
      {"PM", noon, "PM"},
      {"PM", midnight, "AM"},
      {"pm", afternoon, "pm"},
      {"pm", midnight, "am"},
      {"Jan 2, 2006 at 3:04pm (MST)", midnight, "Sep 5, 2009 at 12:08am (MST)"},
      {"log-.txt", afternoon, "log-.txt"},
      {"", afternoon, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::formatReferenceTime(c.layout, c.when), c.expected) << "layout \"" << c.layout << '"';
  }
}

TEST(ReferenceTime, DatesAreReadBackFromWhatTheLayoutWrites) {
  using namespace std::chrono;
  const std::tm afternoon = moment(2024, 1, 31, 13, 45, 6);
  const std::tm midnight = moment(2009, 9, 5, 0, 8, 9);
  // The layouts cover fields of varying width ("1/2/2006"), a two-digit year that must come back
  // as 20xx, names, and digits with no separators.
  for (const char* layout : {"20060102", "2006-01-02 15:04:05", "02.01.06", "1/2/2006", "Jan _2 2006",
                             "Monday, 2 January 2006 3:04pm", "2006010215"}) {
    for (const std::tm& t : {afternoon, midnight}) {
      const auto read = host::parseReferenceDate(layout, host::formatReferenceTime(layout, t));
      ASSERT_TRUE(read.has_value()) << layout;
      // Only the date is compared; a layout's time fields must be read past but don't appear in
      // the result.
      EXPECT_EQ(*read, year_month_day(year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                                      day{static_cast<unsigned>(t.tm_mday)}))
          << layout;
    }
  }
  const struct {
    const char *layout, *text;
  } refused[] = {
      {"20060102", "2024013"},           // too short
      {"20060102", "202401310"},         // text left over
      {"20060102", "20240230"},          // no such day
      {"20060102", "2024-131"},          // not digits
      {"2006-01-02", "2024x01-31"},      // another separator
      {"200601", "202401"},              // no day in the layout
      {"Mon 20060102", "Tue 20240131"},  // the 31st was a Wednesday
      {"", ""},
  };
  // A refusal is an empty optional. The text must match the layout to its end, name an existing
  // day and agree with any weekday it gives.
  for (const auto& c : refused) {
    EXPECT_FALSE(host::parseReferenceDate(c.layout, c.text).has_value()) << c.layout << " " << c.text;
  }
}

}  // namespace
