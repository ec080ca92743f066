#include "platform/text/visible.h"

#include "platform/utf8/utf8.h"

namespace platform::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr int32_t kZeroWidthNonJoiner = 0x200C;
constexpr int32_t kZeroWidthJoiner = 0x200D;
constexpr int32_t kWavingBlackFlag = 0x1F3F4;
constexpr int32_t kFirstTag = 0xE0020;
constexpr int32_t kCancelTag = 0xE007F;

// Writes the escape \xHH of byte c into esc.
void HexEscape(unsigned char c, char* esc) {
  esc[0] = '\\', esc[1] = 'x', esc[2] = kHex[c >> 4], esc[3] = kHex[c & 0xF];
}

// Writes \uhhhh, or \Uhhhhhhhh above U+FFFF, of the code point into esc.
void CodePointEscape(int32_t value, char* esc) {
  const int digits = value > 0xFFFF ? 8 : 4;
  esc[0] = '\\', esc[1] = digits == 8 ? 'U' : 'u';
  for (int k = 0; k < digits; ++k) esc[2 + k] = kHex[(value >> (4 * (digits - 1 - k))) & 0xF];
}

// A code point beyond ASCII that is shown as it is: no C1 control, no invisible format character.
bool ShownBeyondAscii(int32_t value) { return value > 0x9F && !utf8::IsInvisibleFormat(value); }

// The end of the emoji tag sequence (U+1F3F4, tags U+E0020 to U+E007E, U+E007F: the flags of
// regions) whose U+1F3F4 stands at s[at], or at itself when no tags follow it so.
size_t TagSequenceEnd(std::string_view s, size_t at) {
  size_t i = at + utf8::At(s, at).size;
  size_t tags = 0;
  while (i < s.size()) {
    const utf8::CodePoint cp = utf8::At(s, i);
    if (cp.value == kCancelTag) return tags > 0 ? i + cp.size : at;
    if (cp.value < kFirstTag || cp.value >= kCancelTag) return at;
    i += cp.size;
    ++tags;
  }
  return at;
}

// Calls emit(start, length, escape) for each step of the text: escape is empty for bytes kept as
// they are.
//
// Escaped besides the controls: the invisible format characters (utf8::IsInvisibleFormat). The
// bidirectional ones reorder what a terminal, cat or less shows ("gpj.\u202etxt" reads as
// "txt.jpg"), the others hide text inside text. Two uses of them draw visible text and stay: a
// joiner U+200C or U+200D between two characters beyond ASCII that are shown (Persian and Indic
// words, emoji sequences), and the tags of an emoji tag sequence.
template <class Emit>
void Scan(std::string_view s, VisibleOptions options, Emit emit) {
  size_t kept_until = 0;     // the end of an emoji tag sequence being passed
  bool after_shown = false;  // the step before was shown beyond ASCII
  for (size_t i = 0; i < s.size();) {
    const utf8::CodePoint cp = utf8::At(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    char esc[11] = {};
    if (i >= kept_until && cp.value == kWavingBlackFlag) kept_until = TagSequenceEnd(s, i);
    if (c < 0x20 || c == 0x7F) {
      bool kept = c == '\t' || c == '\n' ||
                  (c == '\r' && options.keep_crlf && i + 1 < s.size() && s[i + 1] == '\n');
      if (!kept) HexEscape(c, esc);
    } else if (cp.value >= 0x80 && cp.value <= 0x9F) {
      // U+0080 to U+009F, the C1 controls.
      CodePointEscape(cp.value, esc);
    } else if (cp.value == utf8::kInvalid && c <= 0x9F) {
      HexEscape(c, esc);
    } else if (i < kept_until) {
      // A part of an emoji tag sequence.
    } else if (utf8::IsInvisibleFormat(cp.value)) {
      const bool joiner = cp.value == kZeroWidthNonJoiner || cp.value == kZeroWidthJoiner;
      const size_t next = i + cp.size;
      const bool joins =
          joiner && after_shown && next < s.size() && ShownBeyondAscii(utf8::At(s, next).value);
      if (!joins) CodePointEscape(cp.value, esc);
    }
    const std::string_view escape(esc);
    after_shown = escape.empty() && ShownBeyondAscii(cp.value);
    emit(i, cp.size, escape);
    i += cp.size;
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
