#pragma once

#include <string>
#include <string_view>

// The one place that decides what of a request or an answer may be shown. Every dump, trace hook
// and error text that can carry a header or a URL passes through these functions, so that no
// credential reaches a log, a terminal or an error.
namespace platform::redact {

// What stands in place of a header value that is not shown.
inline constexpr std::string_view kMark = "[REDACTED]";
// What stands in place of the password of a URL's user information: scheme://user:xxxxx@host.
inline constexpr std::string_view kPasswordMark = "xxxxx";

// True for the names of headers whose values carry no secret (compared without case). Every other
// header's value, Authorization, Cookie and Set-Cookie among them, is replaced by kMark.
bool IsShownHeader(std::string_view name);

// The value as shown: kMark for a header that is not shown, else the value with URL passwords
// hidden (a Location may carry one).
std::string HeaderValue(std::string_view name, std::string_view value);

// Header lines ("Name: value", each ending in CRLF or LF, the last one possibly unterminated) with
// every value masked as HeaderValue does. A line without a colon (a request or status line, the
// empty line ending the block) keeps its bytes but for URL passwords.
std::string HeaderLines(std::string_view lines);

// The text with the password of every URL's user information replaced by kPasswordMark
// ("https://me:pa55@host/x" becomes "https://me:xxxxx@host/x"). User information without a
// password, and an '@' in a path or a query, stay as they are.
std::string URLs(std::string_view text);

// The text of a request or answer body with the value of every JSON member that holds a secret
// ("api_key", "apikey", "password", "token", "access_token", "refresh_token", "client_secret",
// names compared without case) written as "[REDACTED]". Any text is taken: only a quoted name
// followed by ':' counts as a member, a value cut off by the end of the text is masked to the
// end, and an object or array value is left for its own members to be masked.
std::string JsonSecrets(std::string_view body);

}  // namespace platform::redact
