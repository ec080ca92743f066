#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

// Base64 of RFC 4648 over OpenSSL's EVP coder, with the alphabet and padding rule each use needs
// written once here.
//
// Decoding reads groups of four characters and passes line breaks (CR, LF) over. A character
// outside the alphabet, a "=" where the rule allows none or in the wrong place, text after the
// padding, or a last group that the rule does not accept fails with "illegal base64 data at input
// byte N" (N counts from 0, the place of the fault). The value of a failed decoding holds the
// bytes of the groups before the fault.
namespace platform::base64 {

enum class Alphabet {
  kStandard,  // "+" and "/"
  kUrl,       // "-" and "_"
};

enum class Padding {
  kRequired,  // "=" fills the last group to four characters; a short last group is an error
  kOptional,  // the last group may be short or filled with "="; written without
  kNone,      // no "=" at all; a short last group ends the text
};

struct Encoding {
  Alphabet alphabet;
  Padding padding;
};

// Standard alphabet with padding: Basic credentials, bytes in JSON, session cookies.
inline constexpr Encoding kStandard{Alphabet::kStandard, Padding::kRequired};
// URL-safe alphabet without padding: JSON Web Token parts as written.
inline constexpr Encoding kRawUrl{Alphabet::kUrl, Padding::kNone};
// URL-safe alphabet, padding optional: JSON Web Token parts as read by the core.
inline constexpr Encoding kUrlPaddingOptional{Alphabet::kUrl, Padding::kOptional};

// The value of c as a digit of the alphabet, or -1 for a character outside it.
int Digit(char c, Alphabet alphabet);

std::string Encode(std::string_view bytes, Encoding encoding = kStandard);

[[nodiscard]] error::Outcome<std::string> Decode(std::string_view text,
                                                 Encoding encoding = kStandard);

}  // namespace platform::base64
