/*
 * Parses date-time text by trying a fixed list of layouts in turn, and stores the result as
 * seconds since 0001-01-01 plus nanoseconds. A layout is cut into tokens that consume the text
 * from the front and fill a set of plain fields; these become an instant, from which the zone
 * offset is then subtracted. The getters and the text output go the other way, from the stored
 * count to Unix seconds and then to a day and a time of day. The offset itself is not kept, so
 * output is in UTC whatever zone the text named.
 */
#include "core/datetime.h"

#include <fmt/format.h>

#include <array>

#include "platform/time/civil.h"

namespace core {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 719162;

using platform::time::CivilDate;
using platform::time::CivilFromDays;
using platform::time::DaysFromCivil;

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; ParseLayout checks that before it calls
// this.
int DaysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Rounds down, where plain division rounds toward zero. For -1 and 86400 the quotient is 0 and the
// signs differ, so the result is -1, the day before the epoch.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The tokens of a layout in the reference notation.
enum class Token {
  kLiteral,
  kYear,       // 2006
  kMonth,      // 01
  kDay,        // 02
  kHour,       // 15
  kMinute,     // 04
  kSecond,     // 05
  kFrac3,      // .000
  kFrac6,      // .000000
  kFrac9,      // .999999999 (optional, any length)
  kZoneColon,  // Z07:00
  kZone,       // Z0700
  kZoneHour,   // Z07
};

struct Chunk {
  Token token;
  std::string text;  // as written in the layout
};

std::vector<Chunk> Tokenize(std::string_view layout) {
  static const std::array<std::pair<std::string_view, Token>, 12> kTokens = {{
      {"2006", Token::kYear},
      {".000000", Token::kFrac6},
      {".999999999", Token::kFrac9},
      {".000", Token::kFrac3},
      {"Z07:00", Token::kZoneColon},
      {"Z0700", Token::kZone},
      {"Z07", Token::kZoneHour},
      {"01", Token::kMonth},
      {"02", Token::kDay},
      {"15", Token::kHour},
      {"04", Token::kMinute},
      {"05", Token::kSecond},
  }};
  std::vector<Chunk> chunks;
  size_t i = 0;
  while (i < layout.size()) {
    bool matched = false;
    // The first match wins, so longer spellings must stand before their own prefixes. With ".000"
    // ahead of ".000000", the last three zeros would end up as literal text.
    for (const auto& [text, token] : kTokens) {
      if (layout.substr(i, text.size()) == text) {
        chunks.push_back({token, std::string(text)});
        i += text.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Neighbouring characters that start no token are gathered in one literal chunk. The bare "Z"
    // that ends "2006-01-02T15:04Z" becomes such a literal and must then appear in the text.
    if (chunks.empty() || chunks.back().token != Token::kLiteral) {
      chunks.push_back({Token::kLiteral, ""});
    }
    chunks.back().text.push_back(layout[i]);
    ++i;
  }
  return chunks;
}

std::string Quote(std::string_view s) { return fmt::format("\"{}\"", s); }

// An index past the end counts as "no digit", so callers need no length check of their own.
bool IsDigit(std::string_view v, size_t i) { return i < v.size() && v[i] >= '0' && v[i] <= '9'; }

// Reads exactly n digits.
bool FixedNumber(std::string_view& v, size_t n, int* out) {
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(v, i)) return false;
    value = value * 10 + (v[i] - '0');
  }
  *out = value;
  // The view moves on, and the result is written, only after all n digits were read. On failure
  // the caller's text is untouched and can be quoted whole in the error.
  v.remove_prefix(n);
  return true;
}

// The defaults stand for whatever a layout does not mention: without seconds or a zone, the time
// is on the full minute and in UTC.
struct Parsed {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  int zone_seconds = 0;
};

// Reads a fraction ".ddd" of any length (digits beyond nine are dropped).
void Fraction(std::string_view& v, int* nanos) {
  // Starts after the separator, which the callers have already checked.
  size_t i = 1;
  int value = 0;
  int digits = 0;
  while (IsDigit(v, i)) {
    if (digits < 9) {
      value = value * 10 + (v[i] - '0');
      ++digits;
    }
    ++i;
  }
  // Pads on the right to reach nanoseconds: ".5" gives 5 and then 500000000. Nine digits at most
  // also keep the value within an int.
  while (digits < 9) {
    value *= 10;
    ++digits;
  }
  *nanos = value;
  v.remove_prefix(i);
}

bool FractionFollows(std::string_view v) {
  return v.size() >= 2 && (v[0] == '.' || v[0] == ',') && IsDigit(v, 1);
}

// Matches the text against one layout, with v as the part not yet read. An empty error means
// success; on failure the output may be partly filled.
platform::error::Error ParseLayout(std::string_view layout, std::string_view text, Parsed* out) {
  const auto chunks = Tokenize(layout);
  std::string_view v = text;
  // Captures v by reference, so the message quotes what was left at the moment of failure.
  auto bad = [&](const Chunk& chunk) {
    return platform::error::Error(fmt::format("parsing time {} as {}: cannot parse {} as {}",
                                              Quote(text), Quote(layout), Quote(v),
                                              Quote(chunk.text)));
  };
  auto range = [&](std::string_view what) {
    return platform::error::Error(
        fmt::format("parsing time {}: {} out of range", Quote(text), what));
  };
  for (size_t c = 0; c < chunks.size(); ++c) {
    const Chunk& chunk = chunks[c];
    switch (chunk.token) {
      case Token::kLiteral:
        // A text that is too short yields a shorter substring and simply compares unequal.
        if (v.substr(0, chunk.text.size()) != chunk.text) return bad(chunk);
        v.remove_prefix(chunk.text.size());
        break;
      case Token::kYear:
        if (!FixedNumber(v, 4, &out->year)) return bad(chunk);
        break;
      case Token::kMonth:
        if (!FixedNumber(v, 2, &out->month)) return bad(chunk);
        if (out->month < 1 || out->month > 12) return range("month");
        break;
      case Token::kDay:
        if (!FixedNumber(v, 2, &out->day)) return bad(chunk);
        if (out->day < 1 || out->day > 31) return range("day");
        break;
      case Token::kHour:
        // One or two digits.
        if (!IsDigit(v, 0)) return bad(chunk);
        // The digits are already checked, so the results of these reads can be ignored: "9:05"
        // takes one digit, "09:05" two.
        if (IsDigit(v, 1)) {
          FixedNumber(v, 2, &out->hour);
        } else {
          FixedNumber(v, 1, &out->hour);
        }
        if (out->hour > 23) return range("hour");
        break;
      case Token::kMinute:
        if (!FixedNumber(v, 2, &out->minute)) return bad(chunk);
        if (out->minute > 59) return range("minute");
        break;
      case Token::kSecond: {
        if (!FixedNumber(v, 2, &out->second)) return bad(chunk);
        if (out->second > 59) return range("second");
        // A fraction may follow the seconds even where the layout has none.
        bool layout_fraction = c + 1 < chunks.size() && (chunks[c + 1].token == Token::kFrac3 ||
                                                         chunks[c + 1].token == Token::kFrac6 ||
                                                         chunks[c + 1].token == Token::kFrac9);
        // With the layout "2006-01-02T15:04:05", a text ending in ":05.25" gives 250000000
        // nanoseconds. If the layout has its own fraction token next, that token reads it instead.
        if (!layout_fraction && FractionFollows(v)) Fraction(v, &out->nanos);
        break;
      }
      case Token::kFrac3:
      case Token::kFrac6: {
        size_t n = chunk.token == Token::kFrac3 ? 3 : 6;
        if (v.size() < n + 1 || (v[0] != '.' && v[0] != ',')) return bad(chunk);
        for (size_t i = 1; i <= n; ++i) {
          if (!IsDigit(v, i)) return bad(chunk);
        }
        // Hands over only the separator and n digits, as Fraction would otherwise take more. For
        // ".1234Z", the three-digit token leaves "4Z", the zone then fails, and a later layout
        // without a fraction reads all four digits.
        std::string_view digits = v.substr(0, n + 1);
        Fraction(digits, &out->nanos);
        v.remove_prefix(n + 1);
        break;
      }
      case Token::kFrac9:
        if (FractionFollows(v)) Fraction(v, &out->nanos);
        break;
      case Token::kZoneColon:
      case Token::kZone:
      case Token::kZoneHour: {
        if (!v.empty() && v[0] == 'Z') {
          out->zone_seconds = 0;
          v.remove_prefix(1);
          break;
        }
        // The length includes the sign: "+05:30" is 6, "+0530" is 5 and "+05" is 3.
        size_t need = chunk.token == Token::kZoneColon ? 6 : chunk.token == Token::kZone ? 5 : 3;
        if (v.size() < need || (v[0] != '+' && v[0] != '-')) return bad(chunk);
        int sign = v[0] == '-' ? -1 : 1;
        // Works on a copy, so that v still begins at the sign if an error has to quote it.
        std::string_view z = v.substr(1, need - 1);
        int hh = 0, mm = 0;
        if (!FixedNumber(z, 2, &hh)) return bad(chunk);
        if (chunk.token == Token::kZoneColon) {
          if (z.empty() || z[0] != ':') return bad(chunk);
          z.remove_prefix(1);
        }
        if (chunk.token != Token::kZoneHour && !FixedNumber(z, 2, &mm)) return bad(chunk);
        if (hh > 24 || mm > 59) return range("time zone offset");
        // "+05:30" gives 19800 seconds and "-03" gives -10800.
        out->zone_seconds = sign * (hh * 3600 + mm * 60);
        v.remove_prefix(need);
        break;
      }
    }
  }
  // Without this, "2006-01-02T15:04" would accept "2021-03-04T05:06:07" and lose the ":07".
  if (!v.empty()) {
    return platform::error::Error(
        fmt::format("parsing time {}: extra text: {}", Quote(text), Quote(v)));
  }
  // Needs month and year together, so it waits until all tokens are read: 2023-02-29 passes the
  // check against 31 and fails here.
  if (out->day > DaysIn(out->month, out->year)) return range("day");
  return {};
}

}  // namespace

const std::vector<std::string>& DateTimeLayouts() {
  // Order matters: Parse takes the first layout that fits and, if none does, reports the error of
  // the last. The list is built once, on first use.
  static const std::vector<std::string> kLayouts = {
      // The date-time type's own layouts.
      "2006-01-02T15:04:05.000000Z07:00",
      "2006-01-02T15:04:05.000000Z0700",
      "2006-01-02T15:04:05.000Z07:00",
      "2006-01-02T15:04:05.000Z0700",
      "2006-01-02T15:04:05Z07:00",
      "2006-01-02T15:04:05.999999999Z07:00",
      "2006-01-02T15:04:05",
      "2006-01-02T15:04Z",
      "2006-01-02T15:04",
      "2006-01-02 15:04:05",
      // Added by the core at start.
      "2006-01-02T15:04:05.000Z07",
      "2006-01-02T15:04:05Z07:00",
      "2006-01-02T15:04:05Z0700",
      "2006-01-02T15:04:05Z07",
      "2006-01-02T15:04Z07:00",
      "2006-01-02T15:04Z0700",
      "2006-01-02T15:04Z07",
      "2006-01-02 15:04:05",
  };
  return kLayouts;
}

DateTime DateTime::FromUTC(int year, int month, int day, int hour, int minute, int second,
                           int nanosecond) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The time fields are added without a range check, so hour 25 runs on into the next day.
  return FromUnix(days * kSecondsPerDay + hour * 3600 + minute * 60 + second, nanosecond);
}

DateTime DateTime::FromUnix(int64_t seconds, int32_t nanoseconds) {
  DateTime t;
  // Carries whole seconds out of the nanoseconds, which leaves 0 to 999999999. Zero seconds and -1
  // nanoseconds become -1 and 999999999. The seconds must be adjusted first, while the original
  // nanoseconds are still there.
  seconds += FloorDiv(nanoseconds, 1000000000);
  nanoseconds = static_cast<int32_t>(nanoseconds - FloorDiv(nanoseconds, 1000000000) * 1000000000);
  t.seconds_ = seconds + kUnixEpochDays * kSecondsPerDay;
  t.nanos_ = nanoseconds;
  return t;
}

int64_t DateTime::UnixSeconds() const { return seconds_ - kUnixEpochDays * kSecondsPerDay; }

namespace {
struct Fields {
  CivilDate date;
  int hour, minute, second;
};
// Splits Unix seconds into a UTC date and time. Rounding down keeps the rest between 0 and 86399
// before 1970 too: -1 is day -1 with rest 86399, so 23:59:59 on 1969-12-31.
Fields Split(int64_t unix_seconds) {
  int64_t days = FloorDiv(unix_seconds, kSecondsPerDay);
  int64_t rest = unix_seconds - days * kSecondsPerDay;
  return {CivilFromDays(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}
}  // namespace

int DateTime::Year() const { return static_cast<int>(Split(UnixSeconds()).date.year); }
int DateTime::Month() const { return static_cast<int>(Split(UnixSeconds()).date.month); }
int DateTime::Day() const { return static_cast<int>(Split(UnixSeconds()).date.day); }
int DateTime::Hour() const { return Split(UnixSeconds()).hour; }
int DateTime::Minute() const { return Split(UnixSeconds()).minute; }
int DateTime::Second() const { return Split(UnixSeconds()).second; }

std::string DateTime::String() const {
  Fields f = Split(UnixSeconds());
  // Milliseconds are cut off, not rounded: 999999999 nanoseconds print as ".999", so the seconds
  // never need a carry.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", f.date.year, f.date.month,
                     f.date.day, f.hour, f.minute, f.second, nanos_ / 1000000);
}

platform::error::Outcome<DateTime> DateTime::Parse(std::string_view text) {
  // Empty text is not an error; it gives a default DateTime.
  if (text.empty()) return {DateTime(), {}};
  platform::error::Error last;
  for (const auto& layout : DateTimeLayouts()) {
    // A new set of fields for each layout, so that nothing read by a failed attempt leaks into the
    // next.
    Parsed p;
    last = ParseLayout(layout, text, &p);
    if (!last) {
      DateTime t = FromUTC(p.year, p.month, p.day, p.hour, p.minute, p.second, p.nanos);
      // Local time minus offset is UTC: 12:00 at +02:00 is stored as 10:00. Offsets are whole
      // seconds, so the nanoseconds stay as they are.
      t.seconds_ -= p.zone_seconds;
      return {t, {}};
    }
  }
  // The error speaks of the last layout, whichever one came closest: "2021-03-04Tab" is reported
  // as failing at "Tab" where a space was expected.
  return {DateTime(), last};
}

}  // namespace core
