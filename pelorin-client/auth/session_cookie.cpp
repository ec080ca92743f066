/*
 * Reads session cookies out of HTTP response headers and works out when a session ends.
 * FindSetCookie hands each Set-Cookie line to ParseSetCookie, which splits it at semicolons,
 * checks the name and value, and takes the Expires attribute through ParseCookieDate.
 * ExpiryFromSessionValue is a separate path for an expiry carried inside the cookie value: base64,
 * then a hexadecimal field, then a time. Both paths end in FromUnixSeconds, so the same clamp
 * applies to each. A malformed cookie gives nullopt, while a malformed session value gives an
 * error with its reason.
 */
#include "pelorin-client/auth/session_cookie.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <limits>

#include "platform/base64/base64.h"
#include "platform/text/text.h"

namespace pelorin_client::auth {

using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;
using platform::text::IsTokenChar;

namespace {

// Strips only spaces and tabs, and returns a view into the caller's characters, so the result
// lives no longer than they do.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A cookie value: surrounding double quotes dropped; only printable bytes other than '"', ';'
// and '\' allowed.
std::optional<std::string> CookieValue(std::string_view raw) {
  // The size test keeps a lone quote from counting as a pair; the loop below then refuses it. A
  // value of just two quotes becomes empty and is accepted.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') return std::nullopt;
  }
  return std::string(raw);
}

// Reads exactly n digits starting at pos; on failure *out is left untouched.
bool ParseDigits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// "Mon, 02 Jan 2006 15:04:05 GMT", or with "-" between day, month and year. The zone name is
// read as UTC.
std::optional<TimePoint> ParseCookieDate(std::string_view s) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  // The fixed layout with a three-letter zone is 29 characters long, so this one test keeps the
  // fixed indices below within bounds.
  if (s.size() < 29) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(s[i]))) return std::nullopt;
  }
  if (s[3] != ',' || s[4] != ' ') return std::nullopt;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!ParseDigits(s, 5, 2, &day)) return std::nullopt;
  const char sep = s[7];
  // Both separators must be the same: "02-Jan-2006" passes, "02-Jan 2006" does not.
  if ((sep != ' ' && sep != '-') || s[11] != sep) return std::nullopt;
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (size_t i = 0; i < 3; ++i) {
      if (std::tolower(static_cast<unsigned char>(s[8 + i])) != kMonths[m][i]) same = false;
    }
    if (same) month = m + 1;
  }
  if (month == 0) return std::nullopt;
  if (!ParseDigits(s, 12, 4, &year) || s[16] != ' ') return std::nullopt;
  if (!ParseDigits(s, 17, 2, &hour) || s[19] != ':' || !ParseDigits(s, 20, 2, &minute) ||
      s[22] != ':' || !ParseDigits(s, 23, 2, &second) || s[25] != ' ') {
    return std::nullopt;
  }
  // Three or more capital letters pass, whichever zone they name; a numeric offset such as "+0000"
  // is refused.
  std::string_view zone = s.substr(26);
  if (zone.size() < 3) return std::nullopt;
  for (char c : zone) {
    if (!std::isupper(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const std::time_t seconds = timegm(&fields);
  // timegm folds out-of-range fields into the next ones (31 Feb into March): refuse those.
  std::tm back{};
  // An hour of 24 comes back as hour 0 of the next day and a second of 60 as second 0, so both are
  // refused too.
  if (gmtime_r(&seconds, &back) == nullptr || back.tm_mday != day || back.tm_mon != month - 1 ||
      back.tm_hour != hour || back.tm_min != minute || back.tm_sec != second) {
    return std::nullopt;
  }
  return FromUnixSeconds(static_cast<int64_t>(seconds));
}

// A signed hexadecimal number; the reason when it is not one.
Outcome<int64_t> ParseHex(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so a bare "-" fails just like an empty field.
  if (s.empty()) return Fail<int64_t>(Error("the expiry field is not a hexadecimal number"));
  uint64_t v = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return Fail<int64_t>(Error("the expiry field is not a hexadecimal number"));
    }
    // Checked before multiplying, because a larger v would lose its top bits. Leading zeros do no
    // harm, since v stays 0 through them.
    if (v > (std::numeric_limits<uint64_t>::max() >> 4)) {
      return Fail<int64_t>(Error("the expiry field is out of range"));
    }
    v = v * 16 + static_cast<uint64_t>(digit);
  }
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (v > limit) return Fail<int64_t>(Error("the expiry field is out of range"));
  // The lowest int64_t has no positive counterpart, so it is returned directly instead of being
  // negated.
  if (negative)
    return Ok(v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v));
  return Ok(static_cast<int64_t>(v));
}

}  // namespace

TimePoint FromUnixSeconds(int64_t seconds) {
  // About ±146 years around 1970: differences between such times and the current time stay
  // within the nanosecond range of the clock.
  constexpr int64_t kLimit = 4'600'000'000;
  // Clamps instead of failing: an Expires date in the year 9999 ends up at 4,600,000,000 seconds,
  // in 2115.
  if (seconds > kLimit) seconds = kLimit;
  if (seconds < -kLimit) seconds = -kLimit;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(seconds)));
}

std::optional<Cookie> ParseSetCookie(std::string_view line) {
  std::vector<std::string_view> parts;
  line = Trim(line);
  // At least one part is pushed even for an empty line, so parts[0] below exists. Quotes do not
  // protect a semicolon: a="x;y" is cut to a="x, whose unpaired quote CookieValue then refuses.
  for (size_t from = 0;;) {
    size_t semi = line.find(';', from);
    parts.push_back(Trim(line.substr(from, semi == std::string_view::npos ? semi : semi - from)));
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  size_t eq = parts[0].find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie cookie;
  std::string_view name = Trim(parts[0].substr(0, eq));
  if (!IsValidName(name)) return std::nullopt;
  // Only the first "=" separates name from value, so base64 padding at the end of the value
  // survives.
  std::optional<std::string> value = CookieValue(Trim(parts[0].substr(eq + 1)));
  if (!value) return std::nullopt;
  cookie.Name = std::string(name);
  cookie.Value = std::move(*value);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view attr = parts[i];
    std::string_view val;
    if (size_t aeq = attr.find('='); aeq != std::string_view::npos) {
      val = attr.substr(aeq + 1);
      attr = attr.substr(0, aeq);
    }
    std::string lower;
    for (char c : attr)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // An unreadable date leaves Expires empty without rejecting the cookie. If the attribute is
    // repeated, the last one decides. Other attributes are ignored.
    if (lower == "expires") cookie.Expires = ParseCookieDate(val);
  }
  return cookie;
}

std::optional<Cookie> FindSetCookie(const platform::http::HeaderList& headers,
                                    std::string_view name) {
  // Lines that do not parse are skipped, and the first match wins. The name comparison is
  // case-sensitive, so "authsession" does not match "AuthSession".
  for (const std::string& line : platform::http::FindHeaders(headers, "Set-Cookie")) {
    std::optional<Cookie> cookie = ParseSetCookie(line);
    if (cookie && cookie->Name == name) return cookie;
  }
  return std::nullopt;
}

Outcome<TimePoint> ExpiryFromSessionValue(std::string_view value) {
  // The bytes of the groups before the first one that does not decode serve; the rest is ignored.
  auto decoded = platform::base64::Decode(value);
  std::string_view bytes = decoded.value;
  size_t first = bytes.find(':');
  if (first == std::string_view::npos) {
    return Fail<TimePoint>(Error("Invalid format for AuthSession: no expiry field"));
  }
  std::string_view rest = bytes.substr(first + 1);
  // For "alice:6553F358:hash" the field is "6553F358", which is 1,700,000,600 seconds. Without a
  // second colon, the field runs to the end.
  std::string_view field = rest.substr(0, rest.find(':'));
  Outcome<int64_t> seconds = ParseHex(field);
  if (!seconds.ok()) {
    return Fail<TimePoint>(
        Error(fmt::format("Invalid format for AuthSession: {}", seconds.error.Message())));
  }
  return Ok(FromUnixSeconds(seconds.value));
}

}  // namespace pelorin_client::auth
