#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/http.h"

// The "AuthSession" cookie of the database's login session: reading Set-Cookie lines and the
// expiry held inside the cookie's value.
namespace pelorin_client::auth {

using TimePoint = std::chrono::system_clock::time_point;

// One cookie as set by an answer.
struct Cookie {
  std::string Name;
  std::string Value;
  // The "Expires" attribute when present and readable.
  std::optional<TimePoint> Expires;
};

// Reads one Set-Cookie value; nullopt when it holds no valid name and value.
std::optional<Cookie> ParseSetCookie(std::string_view line);

// The first cookie named exactly name among the Set-Cookie headers of an answer.
std::optional<Cookie> FindSetCookie(const platform::http::HeaderList& headers,
                                    std::string_view name);

// The expiry held in a session cookie's value: base64 (standard alphabet, "=" padding; decoding
// stops at the first group that does not decode) of fields separated by ":", the second a
// hexadecimal number of Unix seconds. Error "Invalid format for AuthSession: %s" otherwise.
[[nodiscard]] platform::error::Outcome<TimePoint> ExpiryFromSessionValue(std::string_view value);

// Unix seconds as a time point, kept within the range the clock's arithmetic can handle.
TimePoint FromUnixSeconds(int64_t seconds);

}  // namespace pelorin_client::auth
