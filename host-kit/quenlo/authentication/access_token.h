#pragma once

#include <string>
#include <string_view>

#include "host-kit/common/types/json_fields.h"
#include "platform/error/error.h"

namespace host_kit::quenlo::authentication {

// The payload of a JSON Web Token, unverified: the second of its dot-separated parts, decoded
// from URL-safe base64 without padding. Fewer than three parts, or a part that is not such
// base64 (a "=" included), is an error.
[[nodiscard]] platform::error::Outcome<std::string> DecodeAccessToken(std::string_view token);

// The claims of token's payload read into an Info by fill(FieldReader&, Info&), the payload
// being the record named record; an all-empty Info when the token or any claim does not decode.
template <class Info, class Fill>
Info DecodeClaims(std::string_view token, const std::string& record, Fill fill) {
  auto payload = DecodeAccessToken(token);
  if (!payload.ok()) return Info{};
  Info info;
  platform::error::Error err =
      common::types::DecodeRecord(std::string_view(payload.value), record,
                                  [&](common::types::FieldReader& r) { fill(r, info); });
  if (err) return Info{};
  return info;
}

}  // namespace host_kit::quenlo::authentication
