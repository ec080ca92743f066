/*
 * Compares, checks, decodes and escapes short texts byte by byte, with ASCII rules that do not
 * depend on the locale. The functions keep no state between calls; those that fold case without
 * regard to position share Lower, and both percent decoders leave the parsing of an escape to
 * ReadPercentEscape and differ in what they do with a malformed one.
 */
#include "platform/text/text.h"

#include "platform/text/escapes.h"

namespace platform::text {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view ends before the literal's terminator, so a NUL is not found and is no token
  // character.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is checked before anything changes, so a bad byte at the end still leaves the
  // start as written.
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Any byte but '-' ends the chance of a capital, digits included: "1a-2b" stays as it is.
    upper = c == '-';
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapeQuery(std::string_view s, std::string* out) {
  // Cleared before s is read, so s must not be a view of *out.
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out->push_back(' ');
    } else if (s[i] == '%') {
      const Escape e = ReadPercentEscape(s.substr(i));
      if (e.status != Escape::kRead) return false;
      out->push_back(e.bytes[0]);
      // The loop's ++i adds the last step: for %20 at 0, i becomes 2 here and then 3.
      i += e.size - 1;
    } else {
      out->push_back(s[i]);
    }
  }
  return true;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A byte other than '%' gets a default Escape, whose status must not be kRead if the byte is
    // to be copied below.
    const Escape e = s[i] == '%' ? ReadPercentEscape(s.substr(i)) : Escape{};
    if (e.status == Escape::kRead) {
      out.push_back(e.bytes[0]);
      i += e.size - 1;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string PercentEscaped(std::string_view s, std::string_view keep, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes past 0x7F.
  for (unsigned char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Tested before the blank, so a blank in keep stays a blank even with space_as_plus.
    if (alnum || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool IsBlankToken(std::string_view token) {
  return token.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace platform::text
