#include "platform/text/visible.h"

#include "platform/utf8/utf8.h"

namespace platform::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the escape \xHH of byte c into esc.
void HexEscape(unsigned char c, char* esc) {
  esc[0] = '\\', esc[1] = 'x', esc[2] = kHex[c >> 4], esc[3] = kHex[c & 0xF];
}

// Calls emit(start, length, escape) for each step of the text: escape is empty for bytes kept as
// they are.
template <class Emit>
void Scan(std::string_view s, VisibleOptions options, Emit emit) {
  utf8::ForEach(s, [&](size_t i, utf8::CodePoint cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    char esc[7] = {};
    if (c < 0x20 || c == 0x7F) {
      bool kept = c == '\t' || c == '\n' ||
                  (c == '\r' && options.keep_crlf && i + 1 < s.size() && s[i + 1] == '\n');
      if (!kept) HexEscape(c, esc);
    } else if (cp.value >= 0x80 && cp.value <= 0x9F) {
      // U+0080 to U+009F, the C1 controls.
      esc[0] = '\\', esc[1] = 'u', esc[2] = '0', esc[3] = '0';
      esc[4] = kHex[cp.value >> 4], esc[5] = kHex[cp.value & 0xF];
    } else if (cp.value == utf8::kInvalid && c <= 0x9F) {
      HexEscape(c, esc);
    }
    emit(i, cp.size, std::string_view(esc));
  });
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
