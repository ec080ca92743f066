#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

// The date-time type of model fields: an instant with nanosecond precision, from the zero
// date-time (0001-01-01T00:00:00Z) on. Read from text by a list of accepted layouts and written
// in UTC as RFC 3339 with three fraction digits ("2006-01-02T15:04:05.000Z").
namespace core {

class DateTime {
 public:
  // The zero date-time, 0001-01-01T00:00:00Z.
  DateTime() = default;
  // From the civil date and time in UTC.
  static DateTime FromUTC(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0, int nanosecond = 0);
  // From seconds and nanoseconds since 1970-01-01T00:00:00Z.
  static DateTime FromUnix(int64_t seconds, int32_t nanoseconds = 0);

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  // Seconds since 1970-01-01T00:00:00Z.
  int64_t UnixSeconds() const;
  int32_t Nanoseconds() const { return nanos_; }

  // The civil fields in UTC.
  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;

  // Written form: UTC, RFC 3339 with exactly three fraction digits, ending in Z.
  std::string String() const;

  // Reads text by the accepted layouts, in order; the first that fits wins. An empty text gives
  // the zero date-time. When none fits, the error of the last layout tried.
  [[nodiscard]] static platform::error::Outcome<DateTime> Parse(std::string_view text);

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;
};

// The accepted layouts, in reading order, in the reference notation of the layouts
// (2006-01-02T15:04:05Z07:00 ...).
const std::vector<std::string>& DateTimeLayouts();

}  // namespace core
