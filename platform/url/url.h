#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// A byte of a host name: a letter, a digit, or one of - . _ ~ % ! $ & ' ( ) * + , ; =.
inline bool IsHostByte(char c) {
  // Looked up in a table: an authority reader asks it of every character it reads.
  static constexpr std::array<bool, 256> kHostBytes = [] {
    std::array<bool, 256> bytes{};
    for (unsigned char b = '0'; b <= '9'; ++b) bytes[b] = true;
    for (unsigned char b = 'a'; b <= 'z'; ++b) bytes[b] = true;
    for (unsigned char b = 'A'; b <= 'Z'; ++b) bytes[b] = true;
    for (char b : std::string_view("-._~%!$&'()*+,;=")) bytes[static_cast<unsigned char>(b)] = true;
    return bytes;
  }();
  return kHostBytes[static_cast<unsigned char>(c)];
}

// True for a byte that ends an authority: '/', '?' or '#'.
inline bool EndsAuthority(char c) { return c == '/' || c == '?' || c == '#'; }

// The reading of an authority (the text from a URL's slashes to its first '/', '?' or '#') one
// character at a time, as Split reads it. A reader of a text with escapes of its own gives it the
// characters that the escapes stand for, each with the bytes of the text it was written in, and
// the reading gives back places of that text.
class AuthorityReading {
 public:
  static constexpr size_t kNone = std::string_view::npos;

  // Reads the authority's next character c, written at the bytes [at, next) of the text.
  void Read(char c, size_t at, size_t next) {
    if (c == '@') last_at_ = at;
    if (c == ':' && colon_ == kNone) {
      colon_ = at;
      after_colon_ = next;
    }
    if (host_ != Host::kNot) ReadHost(c);
  }

  // Where the last '@' read is written; kNone where none was read. The user information of an
  // authority that holds an '@' ends at its last one.
  size_t LastAt() const { return last_at_; }
  // Where the first ':' read is written, and where what follows it starts: the user name ends at
  // the user information's first ':' and the password is the rest. kNone where none was read.
  size_t Colon() const { return colon_; }
  size_t AfterColon() const { return after_colon_; }
  // True when what was read reads as a host and port (ReadsAsHostAndPort).
  bool ReadsAsHostAndPort() const;
  // True when the user information runs past the authority, to the last '@' that follows it: the
  // authority holds no '@', holds a ':' and does not read as a host and port
  // ("http://user:pa/ss@host/": its user meant the password to run to the '@', whatever it holds).
  bool RunsOn() const { return last_at_ == kNone && colon_ != kNone && !ReadsAsHostAndPort(); }

 private:
  // How far what was read reads as a host and port.
  enum class Host : uint8_t { kEmpty, kBracket, kName, kClosed, kPort, kNot };
  void ReadHost(char c);

  size_t last_at_ = kNone;
  size_t colon_ = kNone;
  size_t after_colon_ = kNone;
  Host host_ = Host::kEmpty;
};

inline void AuthorityReading::ReadHost(char c) {
  // A host name of host bytes or an address in brackets, then an optional ':' and digits.
  switch (host_) {
    case Host::kEmpty:
      host_ = c == '[' ? Host::kBracket : IsHostByte(c) ? Host::kName : Host::kNot;
      break;
    case Host::kBracket:
      if (c == ']') host_ = Host::kClosed;
      break;
    case Host::kName:
      if (!IsHostByte(c)) host_ = c == ':' ? Host::kPort : Host::kNot;
      break;
    case Host::kClosed:
      host_ = c == ':' ? Host::kPort : Host::kNot;
      break;
    case Host::kPort:
      if (!(c >= '0' && c <= '9')) host_ = Host::kNot;
      break;
    case Host::kNot:
      break;
  }
}

inline bool AuthorityReading::ReadsAsHostAndPort() const {
  return host_ == Host::kName || host_ == Host::kClosed || host_ == Host::kPort;
}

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
