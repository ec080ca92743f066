#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host-kit/common/rest/rest.h"
#include "host-kit/plugin/plugin_config.h"
#include "host-kit/quenlo/configuration/core_config/repository.h"
#include "platform/error/error.h"

namespace host_kit::plugin {

namespace core_config = host_kit::quenlo::configuration::core_config;

// The plug-in's view of the host's Cloud Foundry settings.
class CFContext : public core_config::CFSettings {
 public:
  virtual ~CFContext() = default;
  // Renews the UAA token through the UAA server and stores both new tokens; returns the token
  // type, a blank and the access token. A failed refresh, a reply without an access token (missing,
  // empty or blank), or one whose token type, access token or refresh token holds a control
  // character, stores nothing; a reply without a refresh token keeps the stored one.
  [[nodiscard]] virtual platform::error::Outcome<std::string> RefreshUAAToken() = 0;
};

// The plug-in's whole view of the host.
class PluginContext : public core_config::HostSettings {
 public:
  virtual ~PluginContext() = default;
  virtual CFContext& CF() = 0;
  virtual std::string CLIName() = 0;
  virtual std::string CommandNamespace() = 0;
  virtual plugin::PluginConfig& PluginConfig() = 0;
  virtual std::string PluginDirectory() = 0;
  // Renews the identity token through the identity service and stores both new tokens;
  // returns the token type, a blank and the access token. A failed refresh, a reply without an
  // access token (missing, empty or blank), or one whose token type, access token or refresh token
  // holds a control character, stores nothing; a reply without a refresh token keeps the stored
  // one.
  [[nodiscard]] virtual platform::error::Outcome<std::string> RefreshIAMToken() = 0;
  virtual bool VersionCheckEnabled() = 0;
};

// The context over the plug-in directory and a host configuration store. The plug-in
// configuration is "config.json" in the directory; nothing is read yet.
std::shared_ptr<PluginContext> createPluginContext(std::string plugin_path,
                                                   std::shared_ptr<core_config::ReadWriter> store);

// -1, 0 or 1 as version text a is below, equal to or above b; parts are split at "." and a
// missing or non-numeric part counts 0.
int compareVersion(std::string_view a, std::string_view b);

}  // namespace host_kit::plugin
