#pragma once

#include <memory>
#include <string_view>

#include "core/authenticator.h"
#include "core/external_config.h"
#include "platform/error/error.h"

namespace pelorin_client::auth {

// The database client's authenticator factory: AUTH_TYPE "COUCHDB_SESSION" (in any letter case)
// gives a CouchDbSessionAuthenticator from USERNAME and PASSWORD, with DISABLE_SSL switching off
// the certificate checks of its login; anything else is the core's factory's choice.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<core::Authenticator>>
GetAuthenticatorFromEnvironment(std::string_view credentialKey);
// The same over sources already read.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<core::Authenticator>>
GetAuthenticatorFromEnvironment(const core::ExternalConfig& config, std::string_view credentialKey);

}  // namespace pelorin_client::auth
