#pragma once

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one place that decides what of a request or an answer may be shown. Every dump, trace hook
// and error text that can carry a header or a URL passes through these functions, so that no
// credential reaches a log, a terminal or an error. Every function here that gives back a text
// masks the held secrets (Secrets below) in it first.
namespace platform::redact {

// What stands in place of a header value that is not shown.
inline constexpr std::string_view kMark = "[REDACTED]";
// What stands in place of the password of a URL's user information: scheme://user:xxxxx@host.
inline constexpr std::string_view kPasswordMark = "xxxxx";

// The shortest text that is held as a secret: a shorter one would mask ordinary words.
inline constexpr size_t kMinHeldSecret = 4;

// Secrets the program holds: keys, passwords, client secrets, tokens, encoded basic credentials,
// the passwords of proxy settings and of the service URL as written. While some Secrets object
// holds one, every text that a function of this module gives back shows kMark in its place,
// whatever text carries it (a peer's echo, libcurl's own words), beside the pattern rules below.
// Each secret is held with the forms it takes when written into a form or query (percent and '+'
// escapes) or into a JSON string. Several objects may hold the same text; it is masked until the
// last of them lets it go. Safe to use from many threads; one object is guarded by its own lock.
class Secrets {
 public:
  Secrets() = default;
  ~Secrets();
  // A copy holds the same secrets again, for as long as it lives.
  Secrets(const Secrets& other);
  Secrets& operator=(const Secrets& other);

  // Holds secret; an empty text, or one shorter than kMinHeldSecret, is not held.
  void Hold(std::string_view secret);
  // Lets go of what this object held, then holds each of secrets.
  void Reset(std::initializer_list<std::string_view> secrets);
  // Lets go of what this object held.
  void Clear();

 private:
  void ClearLocked();
  mutable std::mutex mu_;
  std::vector<std::string> held_;  // the texts this object added to the process-wide set
};

// The text with every secret that some Secrets object holds replaced by kMark.
std::string HeldSecrets(std::string_view text);

// Free text of any origin (a log line, an error text, a peer's words): held secrets, then URL
// passwords (as URLs does). No JSON member rule applies, so plain words stay whole.
std::string Text(std::string_view text);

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
// password, and an '@' in a path or a query, stay as they are. A URL inside a JSON string is
// found too: "\/" and "\u" escapes of ASCII characters are read as the characters they stand
// for ("https:\/\/me:pa55@host" becomes "https:\/\/me:xxxxx@host").
std::string URLs(std::string_view text);

// Where a password lies in a text: the bytes [begin, end).
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// The password of one URL text as a URL parser reads it: after "scheme://" (or a leading "//"),
// the authority up to the first '/', '?' or '#', its user information up to the last '@', the
// password after the first ':' of that. Any byte may stand in it, a control character or a bad
// escape among them. Nullopt when the URL has no password.
std::optional<Span> URLPassword(std::string_view url);

// One URL text with its password (as URLPassword finds it) replaced by kPasswordMark.
std::string URL(std::string_view url);

// The one masker of request and answer bodies, and of any other text that may hold one (a trace
// line, an error text): the password of every URL (as URLs does), the value of every JSON member
// that holds a secret ("api_key", "apikey", "password", "token", "access_token",
// "refresh_token", "client_secret") and the value of every member of an object that is the value
// of a member named "headers" (a headers map, whose values may be credentials of their own,
// whatever their kind), names compared without case; each such value is written as
// "[REDACTED]". Any text is taken: only a quoted name followed by ':' counts as a member, a value
// cut off by the end of the text is masked to the end, and an object or array value of a secret
// member is left for its own members to be masked.
std::string Body(std::string_view body);

}  // namespace platform::redact
