#include "platform/text/escapes.h"

#include <algorithm>
#include <cstring>

#include "platform/text/generated/html_references.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace platform::text {
namespace {

Escape Failed(Escape::Status status, size_t at, size_t size = 0) {
  Escape e;
  e.status = status;
  e.at = static_cast<uint8_t>(at);
  e.size = static_cast<uint8_t>(size);
  return e;
}

// A read escape of size bytes that stands for one byte.
Escape OneByte(size_t size, char byte) {
  Escape e;
  e.status = Escape::kRead;
  e.size = static_cast<uint8_t>(size);
  e.count = 1;
  e.bytes[0] = byte;
  return e;
}

// A read escape of size bytes that stands for code_point: no character for a surrogate or a value
// past U+10FFFF.
Escape CodePoint(size_t size, uint32_t code_point) {
  Escape e;
  e.size = static_cast<uint8_t>(size);
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    e.status = Escape::kNoCharacter;
    return e;
  }
  e.status = Escape::kRead;
  e.count = static_cast<uint8_t>(utf8::Encode(code_point, e.bytes));
  return e;
}

// Reads digits hexadecimal digits of s from at on into *value; else the failure: the text ends
// before them (kCut) or a byte is none (kMalformed at it).
bool ReadHex(std::string_view s, size_t at, size_t digits, uint32_t* value, Escape* failure) {
  uint32_t v = 0;
  for (size_t k = at; k < at + digits; ++k) {
    if (k >= s.size()) {
      *failure = Failed(Escape::kCut, k);
      return false;
    }
    const int h = HexValue(s[k]);
    if (h < 0) {
      *failure = Failed(Escape::kMalformed, k);
      return false;
    }
    v = v * 16 + static_cast<uint32_t>(h);
  }
  *value = v;
  return true;
}

bool IsHigh(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// \uXXXX (or %uXXXX: s[0] is the escape's first byte) at the start of s, a high surrogate joined
// with the escape of a low one of the same kind after it.
Escape ReadUnicode4(std::string_view s) {
  Escape failure;
  uint32_t unit = 0;
  if (!ReadHex(s, 2, 4, &unit, &failure)) return failure;
  if (IsLow(unit)) return Failed(Escape::kLoneLow, 6, 6);
  if (!IsHigh(unit)) return CodePoint(6, unit);
  const char lead = s[0];
  if (s.size() < 8) {
    // What follows may still be the low one's "\u".
    if (s.size() == 6 || s[6] == lead) return Failed(Escape::kCut, s.size(), 6);
    return Failed(Escape::kLoneHigh, 6, 6);
  }
  if (s[6] != lead || s[7] != 'u') return Failed(Escape::kLoneHigh, 6, 6);
  uint32_t low = 0;
  if (!ReadHex(s, 8, 4, &low, &failure)) {
    failure.size = 6;
    return failure;
  }
  if (!IsLow(low)) return Failed(Escape::kLoneHigh, 12, 6);
  return CodePoint(12, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
}

// \u{H...} or \x{H...} at the start of s: one to six digits, as JavaScript and Rust write the
// first and Perl the second.
Escape ReadUnicodeBraced(std::string_view s) {
  uint32_t value = 0;
  size_t at = 3;
  for (; at < s.size() && at < 3 + 6; ++at) {
    const int h = HexValue(s[at]);
    if (h < 0) break;
    value = value * 16 + static_cast<uint32_t>(h);
  }
  if (at >= s.size()) return Failed(Escape::kCut, at);
  if (at == 3 || s[at] != '}' || value > 0x10FFFF) return Failed(Escape::kMalformed, at);
  return CodePoint(at + 1, value);
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A byte escape at the start of s, prefix and two hexadecimal digits (\xHH, %XX), read as reading
// says (see the table in the header).
Escape ReadByteEscape(std::string_view s, std::string_view prefix, Reading reading) {
  const size_t unit = prefix.size() + 2;
  Escape failure;
  uint32_t lead = 0;
  if (!ReadHex(s, prefix.size(), 2, &lead, &failure)) return failure;
  if (lead < 0x80) return OneByte(unit, static_cast<char>(lead));
  if (reading == Reading::kCodePoints) return CodePoint(unit, lead);
  const size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  Escape e;
  e.bytes[0] = static_cast<char>(lead);
  size_t n = 1;
  for (; n < size; ++n) {
    const size_t at = unit * n;
    uint32_t next = 0;
    if (at + unit > s.size() || s.substr(at, prefix.size()) != prefix ||
        !ReadHex(s, at + prefix.size(), 2, &next, &failure))
      break;
    e.bytes[n] = static_cast<char>(next);
  }
  if (size > 1 && n == size) {
    const utf8::CodePoint cp = utf8::At(std::string_view(e.bytes, size), 0);
    if (cp.value != utf8::kInvalid && cp.size == size) {
      e.status = Escape::kRead;
      e.size = static_cast<uint8_t>(unit * size);
      e.count = static_cast<uint8_t>(size);
      return e;
    }
  }
  return CodePoint(unit, lead);
}

// A named reference: the letters and digits after '&' up to ';', looked up in the table.
Escape ReadNamedReference(std::string_view s) {
  size_t end = 1;
  while (end < s.size() && end <= generated::kLongestReferenceName && IsAsciiAlnum(s[end])) ++end;
  if (end >= s.size()) return Failed(Escape::kCut, end);
  if (end == 1 || s[end] != ';') return Failed(Escape::kMalformed, end);
  const std::string_view name = s.substr(1, end - 1);
  const auto* first = std::begin(generated::kNamedReferences);
  const auto* last = std::end(generated::kNamedReferences);
  const auto* it = std::lower_bound(
      first, last, name,
      [](const generated::NamedReference& r, std::string_view n) { return r.name < n; });
  if (it == last || it->name != name) return Failed(Escape::kMalformed, 1);
  Escape e;
  e.status = Escape::kRead;
  e.size = static_cast<uint8_t>(end + 1);
  e.count = static_cast<uint8_t>(it->text.size());
  std::memcpy(e.bytes, it->text.data(), it->text.size());
  return e;
}

// A numeric reference, from "&#": decimal, or hexadecimal after 'x' in either case; at most eight
// digits, then ';'.
Escape ReadNumericReference(std::string_view s) {
  size_t at = 2;
  const bool hex = at < s.size() && (s[at] == 'x' || s[at] == 'X');
  if (hex) ++at;
  const size_t digits_at = at;
  uint32_t value = 0;
  for (; at < s.size() && at < digits_at + 8; ++at) {
    const int d = hex ? HexValue(s[at]) : (s[at] >= '0' && s[at] <= '9' ? s[at] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (at >= s.size()) return Failed(Escape::kCut, at);
  if (at == digits_at || s[at] != ';') return Failed(Escape::kMalformed, at);
  if (value == 0) return Failed(Escape::kNoCharacter, 0, at + 1);
  return CodePoint(at + 1, value);
}

}  // namespace

Escape ReadJsonEscape(std::string_view s) {
  if (s.size() < 2) return Failed(Escape::kCut, s.size());
  if (const size_t k = kJsonShortLetters.find(s[1]); k != std::string_view::npos)
    return OneByte(2, kJsonShortBytes[k]);
  if (s[1] == 'u') return ReadUnicode4(s);
  return Failed(Escape::kMalformed, 1);
}

Escape ReadLiteralEscape(std::string_view s, Reading reading) {
  if (s.size() < 2) return Failed(Escape::kCut, s.size());
  switch (s[1]) {
    case 'a':
      return OneByte(2, '\a');
    case 'v':
      return OneByte(2, '\v');
    case 'e':
      return OneByte(2, '\x1b');
    case 'N':
      return CodePoint(2, 0x85);
    case 'L':
      return CodePoint(2, 0x2028);
    case 'P':
      return CodePoint(2, 0x2029);
    case '_':
      return reading == Reading::kCodePoints ? CodePoint(2, 0xA0) : OneByte(2, '_');
    case 'x':
      if (s.size() > 2 && s[2] == '{') return ReadUnicodeBraced(s);
      return ReadByteEscape(s, "\\x", reading);
    case 'U': {
      Escape failure;
      uint32_t value = 0;
      if (!ReadHex(s, 2, 8, &value, &failure)) return failure;
      if (value > 0x10FFFF) return Failed(Escape::kMalformed, 2);
      return CodePoint(10, value);
    }
    case 'u':
      if (s.size() > 2 && s[2] == '{') return ReadUnicodeBraced(s);
      return ReadUnicode4(s);
    default:
      break;
  }
  // Read for code points, CSS's escape of a code point: one to six hexadecimal digits and a blank,
  // as CSS.escape writes a leading digit ("\31 ") and a control character ("\1 "). Only where the
  // first digit is a decimal one, so that \b, \f and \e keep their meaning.
  if (reading == Reading::kCodePoints && IsDigit(s[1])) {
    uint32_t value = 0;
    size_t at = 1;
    for (; at < s.size() && at < 1 + 6 && HexValue(s[at]) >= 0; ++at) {
      value = value * 16 + static_cast<uint32_t>(HexValue(s[at]));
    }
    if (at < s.size() && s[at] == ' ' && value != 0 && value <= 0x10FFFF) {
      return CodePoint(at + 1, value);
    }
  }
  if (s[1] >= '0' && s[1] <= '3' && s.size() >= 4 && IsOctal(s[2]) && IsOctal(s[3])) {
    return OneByte(4, static_cast<char>((s[1] - '0') << 6 | (s[2] - '0') << 3 | (s[3] - '0')));
  }
  if (s[1] == '0') return OneByte(2, '\0');
  // A control character in as few octal digits as it needs, \1 to \37, where no digit follows, as
  // Perl's Data::Dumper writes one.
  if (IsOctal(s[1])) {
    uint32_t value = static_cast<uint32_t>(s[1] - '0');
    size_t at = 2;
    if (value <= 3 && at < s.size() && IsOctal(s[at])) {
      value = value * 8 + static_cast<uint32_t>(s[at] - '0');
      ++at;
    }
    if (at >= s.size() || !IsDigit(s[at])) return OneByte(at, static_cast<char>(value));
  }
  // A backslash before any other ASCII byte that is no letter or digit stands for that byte.
  if (static_cast<unsigned char>(s[1]) < 0x80 && !IsAsciiAlnum(s[1])) return OneByte(2, s[1]);
  return ReadJsonEscape(s);
}

Escape ReadPercentEscape(std::string_view s) {
  Escape failure;
  uint32_t value = 0;
  if (!ReadHex(s, 1, 2, &value, &failure)) return failure;
  return OneByte(3, static_cast<char>(value));
}

Escape ReadPercentEscape(std::string_view s, Reading reading) {
  if (s.size() >= 2 && s[1] == 'u') return ReadUnicode4(s);
  // Most are of ASCII, which both readings read alike, or none.
  if (s.size() >= 3) {
    const int high = HexValue(s[1]);
    if (high < 0) return Failed(Escape::kMalformed, 1);
    const int low = HexValue(s[2]);
    if (low < 0) return Failed(Escape::kMalformed, 2);
    if (high < 8) return OneByte(3, static_cast<char>(high * 16 + low));
  }
  return ReadByteEscape(s, "%", reading);
}

Escape ReadQuoteEscape(std::string_view s) {
  // A doubled quote; for a single quote also the shell's '"'"' and '\'', each read as far as
  // the text goes.
  if (s.size() < 2) return Failed(Escape::kCut, s.size());
  const char quote = s[0];
  if (s[1] == quote) return OneByte(2, quote);
  std::string_view form;
  if (quote == '\'' && s[1] == '"') form = "'\"'\"'";
  if (quote == '\'' && s[1] == '\\') form = "'\\''";
  if (form.empty()) return Failed(Escape::kMalformed, 1);
  for (size_t k = 2; k < form.size(); ++k) {
    if (k >= s.size()) return Failed(Escape::kCut, k);
    if (s[k] != form[k]) return Failed(Escape::kMalformed, k);
  }
  return OneByte(form.size(), quote);
}

Escape ReadReference(std::string_view s) {
  if (s.size() < 2) return Failed(Escape::kCut, s.size());
  return s[1] == '#' ? ReadNumericReference(s) : ReadNamedReference(s);
}

}  // namespace platform::text
