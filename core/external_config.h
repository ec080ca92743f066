#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticator.h"
#include "platform/error/error.h"

// A service's properties from outside the program: the credentials file, the service's
// environment variables or the platform's service binding (VCAP_SERVICES), the first that names
// the service. Sources are never merged and nothing is cached.
namespace core {

inline constexpr const char* kCredentialFileEnvVar = "ZOLTRI_CREDENTIALS_FILE";
inline constexpr const char* kDefaultCredentialFileName = "zoltri-credentials.env";

// The service's properties, or nullopt when no source names the service. Error only for an
// empty service name: "serviceName was not specified".
[[nodiscard]] platform::error::Outcome<std::optional<ServiceProperties>> GetServiceProperties(
    std::string_view serviceName);
[[nodiscard]] platform::error::Outcome<std::optional<ServiceProperties>> getServiceProperties(
    std::string_view serviceName);

// The property prefix of a service name: upper case, '-' as '_', one '_' appended.
std::string PropertyPrefix(std::string_view serviceName);

std::optional<ServiceProperties> getServicePropertiesFromCredentialFile(
    std::string_view credentialKey);
std::optional<ServiceProperties> getServicePropertiesFromEnvironment(
    std::string_view credentialKey);
std::optional<ServiceProperties> getServicePropertiesFromVCAP(std::string_view credentialKey);
// The "credentials" object of the matching VCAP_SERVICES entry, or nullopt.
std::optional<platform::json::Json> loadFromVCAPServices(std::string_view serviceName);
// The line grammar shared by the credentials file and the environment.
std::optional<ServiceProperties> parsePropertyStrings(
    std::string_view credentialKey, const std::vector<std::string>& propertyStrings);

}  // namespace core
