#include "platform/time/civil.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::time {
namespace {

struct Case {
  int64_t year;
  unsigned month;
  unsigned day;
  int64_t days;
};

// Dates on both sides of the epoch, around leap days, century years and the ends of the
// four-digit year range; the year 0 rows cover the leap year before the first era begins.
constexpr Case kCases[] = {
    {1, 1, 1, -719162},   {1970, 1, 1, 0},        {1969, 12, 31, -1},      {2000, 2, 29, 11016},
    {2000, 3, 1, 11017},  {2100, 2, 28, 47540},   {2100, 3, 1, 47541},     {1900, 2, 28, -25509},
    {1900, 3, 1, -25508}, {1600, 2, 29, -135081}, {9999, 12, 31, 2932896}, {0, 3, 1, -719468},
    {0, 2, 29, -719469},  {0, 1, 1, -719528},     {-1, 12, 31, -719529},
};

TEST(CivilTest, DaysFromCivil) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
  }
}

TEST(CivilTest, CivilFromDays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.days);
    CivilDate date = CivilFromDays(c.days);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
  }
}

TEST(CivilTest, EveryDayOfFourHundredYearsRoundTrips) {
  // One whole era on each side of the epoch: each day maps to a valid date that maps back, and
  // consecutive days are consecutive dates.
  CivilDate previous = CivilFromDays(-146098);
  for (int64_t days = -146097; days <= 146097; ++days) {
    CivilDate date = CivilFromDays(days);
    ASSERT_GE(date.month, 1u) << days;
    ASSERT_LE(date.month, 12u) << days;
    ASSERT_GE(date.day, 1u) << days;
    ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), days);
    bool next_day =
        date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
    bool next_month =
        date.day == 1 && ((date.year == previous.year && date.month == previous.month + 1) ||
                          (date.year == previous.year + 1 && date.month == 1 &&
                           previous.month == 12 && previous.day == 31));
    ASSERT_TRUE(next_day || next_month) << days;
    previous = date;
  }
}

}  // namespace
}  // namespace platform::time
