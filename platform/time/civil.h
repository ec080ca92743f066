#pragma once

#include <cstdint>

// Calendar arithmetic on the proleptic Gregorian calendar, shared by every date and time type.
namespace platform::time {

// A calendar date: year (may be zero or negative), month 1-12, day 1-31.
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a calendar date (negative before it). The date must be valid.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// The calendar date that lies the given number of days after 1970-01-01 (before it if negative).
CivilDate CivilFromDays(int64_t days);

}  // namespace platform::time
