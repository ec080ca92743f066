/*
 * Converts between RFC 3339 text, Unix seconds and a Time made of UTC seconds, nanoseconds and a
 * zone offset. The seconds are always independent of the zone: parsing subtracts the offset from
 * the written clock time, and formatting adds it back. Unix and Now take the offset from the
 * process's local zone, while ParseRFC3339 keeps the one in the text. Nanoseconds stay within 0 to
 * 999999999, also for instants before 1970.
 */
#include "host-kit/common/types/time.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/time/civil.h"

namespace host_kit::common::types {
namespace {

// How much of a text that is not a time an error quotes: enough to recognise it, however long
// the text is.
constexpr size_t kQuotedTimePrefix = 64;

using platform::error::Error;
using platform::error::Outcome;

constexpr int64_t kSecondsPerDay = 86400;

using platform::time::DaysFromCivil;

// Rounds towards negative infinity, where plain division rounds towards zero. FloorDiv(-18000,
// 86400) is -1, not 0, which places times before 1970 on the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int32_t LocalOffset(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm_local;
  // If the time cannot be converted, the offset is 0 and the instant is shown as UTC.
  if (::localtime_r(&t, &tm_local) == nullptr) return 0;
  return static_cast<int32_t>(tm_local.tm_gmtoff);
}

// Reads exactly n decimal digits at pos. It checks the bounds itself and writes *out only on
// success.
bool Digits(std::string_view s, size_t pos, size_t n, int64_t* out) {
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Time Time::UnixUTC(int64_t sec, int64_t nsec) {
  // Moves whole seconds out of nsec, so nsec = -1 gives sec - 1 and 999999999. sec must be
  // adjusted first, because the next line overwrites nsec.
  sec += FloorDiv(nsec, 1000000000);
  nsec -= FloorDiv(nsec, 1000000000) * 1000000000;
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = 0;
  return t;
}

Time Time::Unix(int64_t sec, int64_t nsec) {
  Time t = UnixUTC(sec, nsec);
  t.offset_ = LocalOffset(t.sec_);
  return t;
}

Time Time::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // The full nanosecond count goes in as nsec, and UnixUTC splits it into seconds and remainder.
  return Unix(0, ns);
}

Outcome<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&]() {
    return platform::error::Fail<Time>(Error(fmt::format(
        "parsing time \"{}\": not an RFC 3339 time",
        platform::redact::Bounded(platform::redact::Masker::kHeld, s, kQuotedTimePrefix))));
  };
  int64_t year, month, day, hour, minute, second;
  // The shortest valid text has 20 characters, 19 for date and time plus "Z". That size check
  // comes before any direct index into s.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) ||
      s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return bad();
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month range is tested before month indexes the table. The table gives February 29 days, so
  // other years are refused separately.
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return bad();
  }
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is cut, not rounded.
      if (digits < 9) nsec = nsec * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    // Scales a short fraction to nanoseconds: ".5" gives 5, then eight multiplications make
    // 500000000.
    for (size_t i = digits; i < 9; ++i) nsec *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return bad();
  int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                      kSecondsPerDay +
                  hour * 3600 + minute * 60 + second;
  Time t;
  // 10:00 at +02:00 is 08:00 UTC, so a positive offset is subtracted.
  t.sec_ = local - offset;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = static_cast<int32_t>(offset);
  return platform::error::Ok(t);
}

std::string Time::FormatRFC3339Nano() const {
  int64_t local = sec_ + offset_;
  // Floor division keeps rem between 0 and 86399. For local = -18000, days is -1 and rem is 68400,
  // giving 19:00 on 1969-12-31.
  int64_t days = FloorDiv(local, kSecondsPerDay);
  int64_t rem = local - days * kSecondsPerDay;
  platform::time::CivilDate date = platform::time::CivilFromDays(days);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", date.year, date.month,
                                date.day, rem / 3600, rem / 60 % 60, rem % 60);
  if (nsec_ != 0) {
    // Padding to nine digits keeps leading zeros: 1 becomes "000000001", while 500000000 is
    // trimmed to "5".
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    // The sign is written separately, so hours and minutes are taken from the absolute value:
    // -18000 gives "-05:00".
    int32_t abs = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return out;
}

}  // namespace host_kit::common::types
