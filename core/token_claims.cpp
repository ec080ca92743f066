/*
 * Extracts the expiry and issue times from a token in one pass: split at the dots, decode the
 * middle part, parse it as JSON, read two integers. The first failing step ends the call with its
 * own error text. The outer parts are only counted, never decoded.
 */
#include <fmt/format.h>

#include <vector>

#include "core/token_claims_internal.h"
#include "platform/base64/base64.h"
#include "platform/json/json.h"

namespace core {
namespace {

using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

}  // namespace

Outcome<coreJWTClaims> parseJWT(std::string_view tokenString) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = tokenString.find('.', from);
    // When no dot is left, npos as the count takes the rest, so "a.b." gives "a", "b" and an empty
    // third part, and empty text gives one part.
    parts.push_back(tokenString.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 3) {
    return Fail<coreJWTClaims>(Error("token contains an invalid number of segments"));
  }
  auto decoded = platform::base64::Decode(parts[1], platform::base64::kUrlPaddingOptional);
  if (decoded.error) {
    return Fail<coreJWTClaims>(
        Error(fmt::format("error decoding claims segment: {}", decoded.error.Message())));
  }
  auto parsed = platform::json::Parse(decoded.value);
  if (!parsed.ok()) {
    return Fail<coreJWTClaims>(
        Error(fmt::format("error unmarshalling token: {}", parsed.error.Message())));
  }
  // [1,2] is valid JSON and gets this far.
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
  // A missing claim becomes 0, which the caller cannot tell from a claim of 0.
  claims.ExpiresAt = exp.value.value_or(0);
  claims.IssuedAt = iat.value.value_or(0);
  return Ok(claims);
}

}  // namespace core
