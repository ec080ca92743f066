#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::http {

// The time an HTTP date names: the forms of HTTP/1.1 ("Sun, 06 Nov 1994 08:49:37 GMT", the
// older "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994"), read by
// libcurl's date parser. nullopt for text that is no date.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);

}  // namespace platform::http
