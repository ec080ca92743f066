#include "core/token_claims.h"

#include <fmt/format.h>

#include <vector>

#include "platform/json/json.h"

namespace core {
namespace {

using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

constexpr int kInvalid = -1;

int SextetOf(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (alphabet == Base64Alphabet::kStandard) {
    if (c == '+') return 62;
    if (c == '/') return 63;
  } else {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return kInvalid;
}

}  // namespace

Base64Groups DecodeBase64Groups(std::string_view text, Base64Alphabet alphabet,
                                bool padding_optional) {
  Base64Groups out;
  for (size_t start = 0; start < text.size(); start += 4) {
    std::string_view group = text.substr(start, 4);
    const bool last = start + 4 >= text.size();
    // Count the data characters: a group ends early only at "=" padding in the last group.
    size_t data = 0;
    while (data < group.size() && group[data] != '=') {
      if (SextetOf(group[data], alphabet) == kInvalid) {
        out.stopped_at = start + data;
        return out;
      }
      ++data;
    }
    if (data < group.size()) {
      // Padding: only in the last group, after two or three data characters, filling it to four.
      const bool well_padded =
          last && group.size() == 4 && data >= 2 && (data == 3 || group[3] == '=');
      if (!well_padded) {
        out.stopped_at = start + data;
        return out;
      }
    } else if (group.size() < 4) {
      // A short last group without padding.
      if (!padding_optional || data < 2) {
        out.stopped_at = start;
        return out;
      }
    }
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      bits <<= 6;
      if (k < data) bits |= static_cast<uint32_t>(SextetOf(group[k], alphabet));
    }
    const size_t bytes = data - 1;  // 4 characters hold 3 bytes, 3 hold 2, 2 hold 1
    for (size_t k = 0; k < bytes; ++k) {
      out.bytes.push_back(static_cast<char>((bits >> (16 - 8 * k)) & 0xFF));
    }
  }
  return out;
}

Outcome<coreJWTClaims> parseJWT(std::string_view tokenString) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = tokenString.find('.', from);
    parts.push_back(tokenString.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 3) {
    return Fail<coreJWTClaims>(Error("token contains an invalid number of segments"));
  }
  Base64Groups decoded = DecodeBase64Groups(parts[1], Base64Alphabet::kUrl, true);
  if (decoded.stopped_at) {
    return Fail<coreJWTClaims>(
        Error(fmt::format("error decoding claims segment: illegal base64 data at input byte {}",
                          *decoded.stopped_at)));
  }
  auto parsed = platform::json::Parse(decoded.bytes);
  if (!parsed.ok()) {
    return Fail<coreJWTClaims>(
        Error(fmt::format("error unmarshalling token: {}", parsed.error.Message())));
  }
  if (!parsed.value.is_object()) {
    return Fail<coreJWTClaims>(
        Error("error unmarshalling token: the claims segment is not a JSON object"));
  }
  coreJWTClaims claims;
  auto exp = platform::json::ReadInt64(parsed.value, "exp");
  if (!exp.ok()) {
    return Fail<coreJWTClaims>(
        Error(fmt::format("error unmarshalling token: {}", exp.error.Message())));
  }
  auto iat = platform::json::ReadInt64(parsed.value, "iat");
  if (!iat.ok()) {
    return Fail<coreJWTClaims>(
        Error(fmt::format("error unmarshalling token: {}", iat.error.Message())));
  }
  claims.ExpiresAt = exp.value.value_or(0);
  claims.IssuedAt = iat.value.value_or(0);
  return Ok(claims);
}

}  // namespace core
