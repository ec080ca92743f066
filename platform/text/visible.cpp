#include "platform/text/visible.h"

namespace platform::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at s[i], or 0 when none starts there.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return 0;
  }
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  // Overlong forms, surrogates and code points past U+10FFFF are not well formed.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F)) {
    return 0;
  }
  return n;
}

// Calls emit(start, length, escape) for each run: escape is empty for bytes kept as they are.
template <class Emit>
void Scan(std::string_view s, VisibleOptions options, Emit emit) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char esc[7] = {};
    size_t len = 1;
    if (c < 0x20 || c == 0x7F) {
      bool kept = c == '\t' || c == '\n' ||
                  (c == '\r' && options.keep_crlf && i + 1 < s.size() && s[i + 1] == '\n');
      if (!kept) {
        esc[0] = '\\', esc[1] = 'x', esc[2] = kHex[c >> 4], esc[3] = kHex[c & 0xF];
      }
    } else if (c >= 0x80) {
      len = SequenceLength(s, i);
      if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
        const auto cp = static_cast<unsigned char>(s[i + 1]);  // U+0080 to U+009F
        esc[0] = '\\', esc[1] = 'u', esc[2] = '0', esc[3] = '0';
        esc[4] = kHex[cp >> 4], esc[5] = kHex[cp & 0xF];
      } else if (len == 0) {
        len = 1;
        if (c <= 0x9F) esc[0] = '\\', esc[1] = 'x', esc[2] = kHex[c >> 4], esc[3] = kHex[c & 0xF];
      }
    }
    emit(i, len, std::string_view(esc));
    i += len;
  }
}

}  // namespace

std::string Visible(std::string_view text, VisibleOptions options) {
  if (!HasControlCharacters(text, options)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  Scan(text, options, [&](size_t start, size_t len, std::string_view escape) {
    if (escape.empty()) {
      out.append(text.substr(start, len));
    } else {
      out.append(escape);
    }
  });
  return out;
}

bool HasControlCharacters(std::string_view text, VisibleOptions options) {
  bool found = false;
  Scan(text, options,
       [&](size_t, size_t, std::string_view escape) { found = found || !escape.empty(); });
  return found;
}

}  // namespace platform::text
