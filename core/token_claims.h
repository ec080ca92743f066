#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

// Reading the claims of a JSON Web Token and the base64 decoding shared by the token and session
// authenticators.
namespace core {

// The claims of a token that the authenticators read; every other claim is ignored.
struct coreJWTClaims {
  int64_t ExpiresAt = 0;  // "exp", Unix seconds
  int64_t IssuedAt = 0;   // "iat", Unix seconds
};

// Reads the claims of tokenString (three dot-separated parts, the middle one base64url JSON).
// The signature is not verified.
[[nodiscard]] platform::error::Outcome<coreJWTClaims> parseJWT(std::string_view tokenString);

enum class Base64Alphabet { kStandard, kUrl };

// What a group-wise base64 decoding produced: the bytes of every complete group before the first
// group that does not decode, and the input position where decoding stopped (absent when the
// whole text decoded).
struct Base64Groups {
  std::string bytes;
  std::optional<size_t> stopped_at;
};

// Decodes text in groups of four characters. With padding_optional, a last group of two or three
// characters without "=" decodes too; otherwise such a group stops the decoding.
Base64Groups DecodeBase64Groups(std::string_view text, Base64Alphabet alphabet,
                                bool padding_optional);

}  // namespace core
