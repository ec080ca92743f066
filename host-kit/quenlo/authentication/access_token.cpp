#include "host-kit/quenlo/authentication/access_token.h"

#include <fmt/format.h>

#include <vector>

namespace host_kit::quenlo::authentication {

using platform::error::Error;

namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

platform::error::Outcome<std::string> DecodeAccessToken(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) {
    return platform::error::Fail<std::string>(Error("token is not a JSON Web Token"));
  }
  std::string_view payload = parts[1];
  if (payload.size() % 4 == 1) {
    return platform::error::Fail<std::string>(
        Error(fmt::format("illegal base64 data at input byte {}", payload.size() - 1)));
  }
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < payload.size(); ++i) {
    int v = Sextet(payload[i]);
    if (v < 0) {
      return platform::error::Fail<std::string>(
          Error(fmt::format("illegal base64 data at input byte {}", i)));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return platform::error::Ok(std::move(out));
}

}  // namespace host_kit::quenlo::authentication
