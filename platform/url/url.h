#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One reading of a URL as a text: a display text that may not be a valid URL (a user's setting, a
// URL quoted in an error), split into the byte ranges of its parts without decoding or checking
// any of them. It reads what libcurl reads where libcurl takes the text, and gives a reading to
// the texts libcurl refuses, so that whatever a user meant as a password is found as one.
namespace platform::url {

// The bytes [begin, end) of a text.
struct Range {
  size_t begin = 0;
  size_t end = 0;

  size_t size() const { return end - begin; }
  bool empty() const { return end == begin; }
  std::string_view Of(std::string_view text) const { return text.substr(begin, end - begin); }
  friend bool operator==(const Range&, const Range&) = default;
};

// The most slashes after "scheme:" that still start an authority ("http:/h", "http://h" and
// "http:///h" all name the host h).
inline constexpr size_t kMostSlashes = 3;

// The parts of a URL text. Where the text has no authority (no "scheme:" followed by one to three
// slashes, and no leading "//"), user, password, host and port are absent and the path starts
// after the scheme's ':' (or at the text's start).
struct Parts {
  std::optional<Range> scheme;     // before the first ':' (see SchemeSize)
  Range slashes;                   // the slashes before the authority; empty without one
  std::optional<Range> authority;  // user information, host and port
  std::optional<Range> user;       // the user information up to its first ':' (or all of it)
  std::optional<Range> password;   // the user information after its first ':'
  Range host;                      // a name, or an address in brackets with them
  std::optional<Range> port;       // after the ':' that follows the host
  Range path;                      // up to the first '?' or '#' after the authority
  std::optional<Range> query;      // after the '?'
  std::optional<Range> fragment;   // after the '#'
};

// Splits a URL text. The authority runs from the slashes to the first '/', '?' or '#'.
//  - Where it holds an '@', the user information ends at its last '@'.
//  - Where it holds none, does not read as a host and port (ReadsAsHostAndPort) and holds a ':',
//    and an '@' follows later in the text, the user information runs to the last '@' of the text
//    ("http://user:pa/ss@host/"): its user meant the password to run to it, whatever it holds.
//  - Else there is no user information.
// The user name ends at the user information's first ':', the password is the rest after it.
Parts Split(std::string_view text);

// Splits a setting that may name no scheme of its own, read as libcurl reads a proxy setting:
// where Split finds no authority in text ("user-1:pw@proxy.example.test:3128"), text is split as
// if "http://" stood before it. The ranges are those of text; a guessed scheme is absent.
Parts SplitSetting(std::string_view text);

// A byte of a scheme: a letter, a digit, '+', '-' or '.'.
bool IsSchemeByte(char c);
// A byte of a host name: a letter, a digit, or one of - . _ ~ % ! $ & ' ( ) * + , ; =.
bool IsHostByte(char c);

// True when text reads as a host with an optional port of digits alone ("h", "h:80", "h:",
// "[::1]:80"): a host name of letters, digits and - . _ ~ % ! $ & ' ( ) * + , ; =, or an address
// in brackets.
bool ReadsAsHostAndPort(std::string_view text);

// The longest scheme libcurl reads as one.
inline constexpr size_t kLongestScheme = 40;

// The size of the scheme that starts text ("http" of "http://h"), not counting its ':'; 0 where
// text starts with none. A scheme is read as libcurl reads one: up to kLongestScheme letters,
// digits, '+', '-' and '.', in any order.
size_t SchemeSize(std::string_view text);

}  // namespace platform::url
