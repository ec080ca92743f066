#pragma once

#include <optional>
#include <string>
#include <string_view>

// Small ASCII text rules shared by the HTTP, configuration and service layers.
namespace platform::text {

// A truth value as settings, configuration values and flags write it: "1", "t", "T", "TRUE",
// "true", "True" are true; "0", "f", "F", "FALSE", "false", "False" are false; any other text is
// neither.
std::optional<bool> ParseBool(std::string_view text);

// Equal when the ASCII letters are compared without case; every other byte must match exactly.
bool EqualFold(std::string_view a, std::string_view b);

// The text with its ASCII capital letters made small; every other byte as it was.
std::string AsciiLower(std::string text);

// A character of an HTTP token: an ASCII letter or digit, or one of !#$%&'*+-.^_`|~.
bool IsTokenChar(unsigned char c);

// The canonical form of an HTTP header name: the first letter and each letter after "-" in upper
// case, the other letters in lower case. A name holding a byte that is not a token character
// stays as written.
std::string CanonicalHeaderKey(std::string_view name);

// The value of a hexadecimal digit (either case); -1 for any other character.
int HexValue(char c);

// Query and form unescaping: '+' is a blank, %XX the byte XX. False for a malformed escape (out
// then holds what was read before it).
bool UnescapeQuery(std::string_view s, std::string* out);

// The text with each %XX escape read as the byte XX, as a URL's user information is read: a '+'
// stays a '+', and a malformed escape stays as written.
std::string PercentDecoded(std::string_view s);

// The text percent-escaped: ASCII letters and digits and the bytes of keep stay, a blank becomes
// '+' when space_as_plus, and every other byte becomes '%' and two upper-case hexadecimal digits.
std::string PercentEscaped(std::string_view s, std::string_view keep, bool space_as_plus);

// True when a token is missing (empty) or holds only blanks (spaces, tabs, line ends): it cannot
// stand in for a token that is kept, and held as a secret it would mask every such run.
bool IsBlankToken(std::string_view token);

// The text in double quotes for an error message: '"' and '\\' escaped by a backslash, C0
// controls and DEL as \\xNN, every other byte as it is.
std::string Quote(std::string_view s);

}  // namespace platform::text
