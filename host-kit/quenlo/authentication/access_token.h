#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace host_kit::quenlo::authentication {

// The payload of a JSON Web Token, unverified: the second of its dot-separated parts, decoded
// from URL-safe base64 without padding. Fewer than three parts, or a part that is not such
// base64 (a "=" included), is an error.
[[nodiscard]] platform::error::Outcome<std::string> DecodeAccessToken(std::string_view token);

}  // namespace host_kit::quenlo::authentication
