/*
 * Splits text into code points with utf8proc, passing bad bytes on one at a time instead of
 * failing. At decodes a single step, and stepping forward, stepping back and rounding an offset
 * down rest on its verdict, so they agree on where steps begin. Nothing is kept between calls.
 */
#include "platform/utf8/utf8.h"

#include <utf8proc.h>

namespace platform::utf8 {

CodePoint At(std::string_view text, size_t at) {
  utf8proc_int32_t value = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                        static_cast<utf8proc_ssize_t>(text.size() - at), &value);
  // The size is 1, not 0, so that loops adding cp.size still move past a bad byte.
  if (n <= 0) return {kInvalid, 1};
  return {value, static_cast<size_t>(n)};
}

size_t StartBefore(std::string_view text, size_t end) {
  for (size_t back = 2; back <= 4 && back <= end; ++back) {
    size_t start = end - back;
    auto byte = static_cast<unsigned char>(text[start + 1]);
    if ((byte & 0xC0) != 0x80) break;  // not a continuation byte: no longer sequence ends here
    // The text is cut at end so that only a sequence finishing there counts. For E2 82 AC and end
    // 3, back 2 fails at 82, then back 3 decodes three bytes and gives 0.
    CodePoint cp = At(text.substr(0, end), start);
    if (cp.value != kInvalid && cp.size == back) return start;
  }
  return end - 1;
}

size_t Floor(std::string_view text, size_t limit) {
  if (limit >= text.size()) return text.size();
  if (limit == 0) return 0;
  // A sequence that covers limit starts at most three bytes before it.
  for (size_t back = 1; back <= 3 && back <= limit; ++back) {
    size_t start = limit - back;
    CodePoint cp = At(text, start);
    if (cp.value != kInvalid && cp.size > back) return start;
    // A valid step that ends by limit, or a bad byte that is no continuation, stops the search: no
    // sequence from further back can reach across it.
    if (cp.value != kInvalid || (static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return limit;
}

bool IsInvisibleFormat(int32_t code_point) {
  if (code_point < 0 || code_point > 0x10FFFF) return false;
  const utf8proc_property_t* property = utf8proc_get_property(code_point);
  // Both conditions matter: U+0600 is Cf yet visible, and U+034F is ignorable but not Cf.
  return property->category == UTF8PROC_CATEGORY_CF && property->ignorable;
}

size_t Length(std::string_view text) {
  size_t n = 0;
  ForEach(text, [&n](size_t, CodePoint) { ++n; });
  return n;
}

bool IsValid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    CodePoint cp = At(text, i);
    if (cp.value == kInvalid) return false;
    i += cp.size;
  }
  return true;
}

std::string ReplaceInvalid(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  ForEach(text, [&](size_t at, CodePoint cp) {
    if (cp.value == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(at, cp.size));
    }
  });
  return out;
}

size_t Encode(uint32_t code_point, char* out) {
  // Tested before the cast, which would turn values above 0x7FFFFFFF negative.
  if (code_point > 0x10FFFF) return 0;
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point),
                                                  reinterpret_cast<utf8proc_uint8_t*>(out));
  return static_cast<size_t>(n);
}

}  // namespace platform::utf8
