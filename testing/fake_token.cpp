#include "testing/fake_token.h"

#include <cstdint>

namespace test_support {

std::string Base64URL(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::string FakeJWT(std::string_view payload_json) {
  return "eyJhbGciOiJub25lIn0." + Base64URL(payload_json) + ".sig";
}

}  // namespace test_support
