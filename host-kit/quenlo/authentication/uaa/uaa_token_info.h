#pragma once

#include <string>
#include <string_view>

#include "host-kit/common/types/time.h"

namespace host_kit::quenlo::authentication::uaa {

// The claims of a UAA token, read without verifying the token.
struct UAATokenInfo {
  std::string Username;         // "user_name"
  std::string Email;            // "email"
  std::string UserGUID;         // "user_id"
  common::types::Time Expiry;   // "exp"
  common::types::Time IssueAt;  // "iat"
};

// The claims of the token; an all-empty record when it cannot be decoded.
UAATokenInfo NewUAATokenInfo(std::string_view token);

}  // namespace host_kit::quenlo::authentication::uaa
