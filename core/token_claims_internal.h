#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

// Reading the claims of a JSON Web Token.
namespace core {

// The claims of a token that the authenticators read; every other claim is ignored.
struct coreJWTClaims {
  int64_t ExpiresAt = 0;  // "exp", Unix seconds
  int64_t IssuedAt = 0;   // "iat", Unix seconds
};

// Reads the claims of tokenString (three dot-separated parts, the middle one base64url JSON).
// The signature is not verified.
[[nodiscard]] platform::error::Outcome<coreJWTClaims> parseJWT(std::string_view tokenString);

}  // namespace core
