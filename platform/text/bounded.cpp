#include "platform/text/bounded.h"

namespace platform::text {

std::string LeftOutNote(size_t left_out) {
  return "... [" + std::to_string(left_out) + " more bytes left out]";
}

std::string BoundedPrefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // Back up over continuation bytes so that a UTF-8 sequence is not split; at most three.
  for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) {
    --cut;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = limit;  // not UTF-8 anyway
  std::string out(text.substr(0, cut));
  out += LeftOutNote(text.size() - cut);
  return out;
}

}  // namespace platform::text
