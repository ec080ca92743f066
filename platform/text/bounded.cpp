#include "platform/text/bounded.h"

#include "platform/utf8/utf8.h"

namespace platform::text {

std::string LeftOutNote(size_t left_out) {
  return "... [" + std::to_string(left_out) + " more bytes left out]";
}

std::string BoundedPrefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // A UTF-8 sequence is not split; where the text is not UTF-8 anyway, it is cut at the limit.
  const size_t cut = utf8::Floor(text, limit);
  std::string out(text.substr(0, cut));
  out += LeftOutNote(text.size() - cut);
  return out;
}

}  // namespace platform::text
