#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticator.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

// A service's properties from outside the program: the credentials file, the service's
// environment variables or the platform's service binding (VCAP_SERVICES), the first that names
// the service. Sources are never merged.
namespace core {

inline constexpr const char* kCredentialFileEnvVar = "ZOLTRI_CREDENTIALS_FILE";
inline constexpr const char* kDefaultCredentialFileName = "zoltri-credentials.env";
// The most that is read of the credentials file; a larger one gives no properties.
inline constexpr size_t kMaxCredentialFileBytes = size_t{1} << 20;

// One "KEY=value" entry of the credentials file or the environment, trimmed as the grammar says.
struct PropertyLine {
  std::string key;
  std::string value;
};

// The three sources as they were when it was read: each read and parsed once, then looked up by
// service name any number of times. A client's construction takes one and hands it to every
// step that needs the configuration, so that all steps see the same sources.
class ExternalConfig {
 public:
  // Reads the credentials file, the environment and VCAP_SERVICES now.
  [[nodiscard]] static ExternalConfig Read();

  // The service's properties, or nullopt when no source names the service. Error only for an
  // empty service name: "serviceName was not specified".
  [[nodiscard]] platform::error::Outcome<std::optional<ServiceProperties>> GetServiceProperties(
      std::string_view serviceName) const;

  std::optional<ServiceProperties> FromCredentialFile(std::string_view credentialKey) const;
  std::optional<ServiceProperties> FromEnvironment(std::string_view credentialKey) const;
  std::optional<ServiceProperties> FromVCAP(std::string_view credentialKey) const;
  // The "credentials" object of the matching VCAP_SERVICES entry, or nullopt.
  std::optional<platform::json::Json> VCAPCredentials(std::string_view serviceName) const;

 private:
  std::vector<PropertyLine> file_;
  std::vector<PropertyLine> environment_;
  // The binding when it is set and well formed.
  std::optional<platform::json::Json> vcap_;
};

// The same lookups over the sources read at the call.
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
