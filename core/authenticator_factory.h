#pragma once

#include <memory>
#include <string_view>

#include "core/authenticator.h"
#include "core/external_config.h"
#include "platform/error/error.h"

namespace core {

// Builds the authenticator of a service from its external configuration: AUTH_TYPE (missing or
// empty means "iam") chooses basic, bearer-token, identity-service, Krellix or no
// authentication, compared without regard to case, and the scheme's properties fill it. No
// properties for the service: no authenticator and no error (except "serviceName was not
// specified" for an empty name).
[[nodiscard]] platform::error::Outcome<std::shared_ptr<Authenticator>>
GetAuthenticatorFromEnvironment(std::string_view credentialKey);
// The same over sources already read.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<Authenticator>>
GetAuthenticatorFromEnvironment(const ExternalConfig& config, std::string_view credentialKey);

// The factory's choice for properties already read.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<Authenticator>> AuthenticatorFromProperties(
    const ServiceProperties& properties);

}  // namespace core
