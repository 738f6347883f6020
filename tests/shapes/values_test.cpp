/*
 * Checks how times, doubles and database values turn into text and JSON. The tests are tables of
 * inputs and exact expected texts. Local times depend on the process's zone, so the tests that
 * write them set it through a scope object, which puts the old zone back before the next case or
 * test.
 */
#include "shapes/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

// The process's local zone for the length of a scope. POSIX zone strings need
// no zone database: "CST-8" is eight hours east of UTC.
class LocalZone {
 public:
  // The old value is copied before setenv(), which may invalidate the pointer from getenv().
  // tzset() makes the C library take up the new zone. The environment belongs to the whole
  // process, so no other thread should use it or local time meanwhile.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    // A TZ that was absent must be removed again, not set to an empty text, which would select UTC
    // instead of the system's default zone.
    if (hadOld_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

constexpr const char* east8 = "CST-8";
constexpr const char* utc = "UTC0";
// POSIX counts offsets westwards, so +3:30 here is written -03:30 in the results.
constexpr const char* westHalf = "XYZ+3:30";
constexpr const char* eastUs = "EST5EDT,M3.2.0,M11.1.0";  // summer time from March to November

const db::DateTime morning{2024, 1, 31, 8, 15, 2, 0};
const db::DateTime summer{2024, 7, 1, 23, 59, 59, 0};
// Expected as the first day of year 1 in UTC, even while the local zone is east8.
const db::DateTime zeroDate{};

db::DateTime withMicros(db::DateTime t, unsigned micros) {
  t.microsecond = micros;
  return t;
}

TEST(Rfc3339, WritesLocalOffsetAndFractionOnlyWhenNotZero) {
  const struct {
    const char* zone;
    db::DateTime time;
    const char* text;
  } cases[] = {
      {east8, morning, "2024-01-31T08:15:02+08:00"},
      {east8, withMicros(morning, 500000), "2024-01-31T08:15:02.5+08:00"},
      {east8, withMicros(morning, 123), "2024-01-31T08:15:02.000123+08:00"},
      {east8, withMicros(morning, 999999), "2024-01-31T08:15:02.999999+08:00"},
      {utc, morning, "2024-01-31T08:15:02Z"},
      {westHalf, morning, "2024-01-31T08:15:02-03:30"},
      // The offset is the one in force at that date, not today's.
      {eastUs, morning, "2024-01-31T08:15:02-05:00"},
      {eastUs, summer, "2024-07-01T23:59:59-04:00"},
      {east8, db::DateTime{2024, 1, 31, 0, 0, 0, 0}, "2024-01-31T00:00:00+08:00"},
      {east8, zeroDate, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    LocalZone zone(c.zone);
    EXPECT_EQ(shapes::rfc3339(c.time), c.text) << c.zone;
  }
}

TEST(DateTimeText, WritesNumericOffsetAndZoneName) {
  const struct {
    const char* zone;
    db::DateTime time;
    const char* text;
  } cases[] = {
      {east8, morning, "2024-01-31 08:15:02 +0800 CST"},
      {east8, withMicros(morning, 500000), "2024-01-31 08:15:02.5 +0800 CST"},
      {utc, morning, "2024-01-31 08:15:02 +0000 UTC"},
      {westHalf, morning, "2024-01-31 08:15:02 -0330 XYZ"},
      {eastUs, morning, "2024-01-31 08:15:02 -0500 EST"},
      {eastUs, summer, "2024-07-01 23:59:59 -0400 EDT"},
      {east8, zeroDate, "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    LocalZone zone(c.zone);
    EXPECT_EQ(shapes::dateTimeText(c.time), c.text) << c.zone;
  }
}

TEST(ToJson, WritesEachKindOfValue) {
  LocalZone zone(east8);
  const struct {
    db::Value value;
    const char* json;
  } cases[] = {
      {std::monostate{}, "null"},
      {int64_t{-5}, "-5"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {12.0, "12"},  // whole doubles without a fraction
      {-3.0, "-3"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {1e20, "1e+20"},  // whole, but beyond what an integer holds exactly
      {std::string("12.50"), "\"12.50\""},
      {withMicros(morning, 500000), "\"2024-01-31T08:15:02.5+08:00\""},
  };
  // The dumped text is compared because json values 12 and 12.0 count as equal, which would hide a
  // lost or added fraction.
  for (const auto& c : cases) EXPECT_EQ(shapes::toJson(c.value).dump(), c.json) << c.json;
}

// Plain notation holds from 0.0001 up to just below 1000000: 999999 stays as it is, 1000000
// becomes 1e+06 and 0.00001 becomes 1e-05. The exponent has at least two digits, and no digits are
// rounded away, as 1.2345675e+06 shows.
TEST(ShortestText, UsesExponentFormOutsideTheUsualRange) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100000, "100000"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567.5, "1.2345675e+06"},
      {-1234567.5, "-1.2345675e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {-0.0001, "-0.0001"},
      {0.00001, "1e-05"},
      {-0.000012, "-1.2e-05"},
      {1.5e-300, "1.5e-300"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(shapes::shortestText(c.value), c.text) << c.text;
}

}  // namespace
