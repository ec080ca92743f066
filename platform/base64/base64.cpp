#include "platform/base64/base64.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace platform::base64 {
namespace {

using error::Error;

constexpr char kStandardDigits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

Error Illegal(size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

// Decodes groups of the standard alphabet; a last group of two or three characters is filled
// with "=" for the coder and its fill bytes dropped again.
std::string DecodeGroups(std::string digits) {
  const size_t short_group = digits.size() % 4;
  size_t fill = 0;
  if (short_group != 0) {
    fill = 4 - short_group;
    digits.append(fill, '=');
  }
  std::string out(digits.size() / 4 * 3, '\0');
  if (out.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(digits.data()),
                          static_cast<int>(digits.size()));
  // The digits were checked against the alphabet: the coder cannot refuse them.
  if (n < 0) std::abort();
  out.resize(out.size() - fill);
  return out;
}

}  // namespace

int Digit(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const bool url = alphabet == Alphabet::kUrl;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

std::string Encode(std::string_view bytes, Encoding encoding) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  if (encoding.padding != Padding::kRequired) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  if (encoding.alphabet == Alphabet::kUrl) {
    for (char& c : out) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
  }
  return out;
}

error::Outcome<std::string> Decode(std::string_view text, Encoding encoding) {
  // The data characters seen so far in the standard alphabet, and how many of them make up the
  // groups accepted before a fault.
  std::string digits;
  size_t accepted = 0;
  Error fault;
  size_t si = 0;
  const size_t n = text.size();
  auto skip_line_breaks = [&] {
    while (si < n && IsLineBreak(text[si])) ++si;
  };
  while (!fault) {
    size_t j = 0;  // data characters of this group
    bool last = false;
    while (j < 4) {
      if (si == n) {
        if (j == 0) {
          last = true;
          break;
        }
        if (j == 1 || encoding.padding == Padding::kRequired) {
          fault = Illegal(si - j);
          break;
        }
        last = true;  // a short last group where the rule allows one
        break;
      }
      const char c = text[si++];
      const int v = Digit(c, encoding.alphabet);
      if (v >= 0) {
        digits.push_back(kStandardDigits[v]);
        ++j;
        continue;
      }
      if (IsLineBreak(c)) continue;
      if (c != '=' || encoding.padding == Padding::kNone || j < 2) {
        fault = Illegal(si - 1);
        break;
      }
      // "=" after two characters must be "==", after three a single "=".
      if (j == 2) {
        skip_line_breaks();
        if (si == n) {
          fault = Illegal(n);
          break;
        }
        if (text[si] != '=') {
          fault = Illegal(si - 1);
          break;
        }
        ++si;
      }
      skip_line_breaks();
      last = true;
      // The padded group itself decodes; only what follows it is refused.
      if (si < n) fault = Illegal(si);
      break;
    }
    if (fault && !last) break;
    accepted = digits.size();
    if (last) break;
  }
  digits.resize(accepted);
  return {DecodeGroups(std::move(digits)), fault};
}

}  // namespace platform::base64
