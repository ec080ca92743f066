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
class CFContext {
 public:
  virtual ~CFContext() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual core_config::OrganizationFields CurrentOrganization() = 0;
  virtual core_config::SpaceFields CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasTargetedOrganization() = 0;
  virtual bool HasTargetedSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  // Renews the UAA token through the UAA server and stores both new tokens; returns the token
  // type, a blank and the access token.
  [[nodiscard]] virtual platform::error::Outcome<std::string> RefreshUAAToken() = 0;
  virtual std::string UAAEndpoint() = 0;
  virtual std::string UAARefreshToken() = 0;
  virtual std::string UAAToken() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

// The plug-in's whole view of the host.
class PluginContext {
 public:
  virtual ~PluginContext() = default;
  virtual std::string APIEndpoint() = 0;
  virtual CFContext& CF() = 0;
  virtual std::string XolnEnvID() = 0;
  virtual std::string CLIName() = 0;
  virtual std::string CloudName() = 0;
  virtual std::string CloudType() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual std::string CommandNamespace() = 0;
  virtual std::string ConsoleEndpoint() = 0;
  virtual core_config::Account CurrentAccount() = 0;
  virtual core_config::Region CurrentRegion() = 0;
  virtual core_config::ResourceGroup CurrentResourceGroup() = 0;
  virtual int64_t HTTPTimeout() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasTargetedAccount() = 0;
  virtual bool HasTargetedCF() = 0;
  virtual bool HasTargetedXoln() = 0;
  virtual bool HasTargetedPublicCF() = 0;
  virtual bool HasTargetedRegion() = 0;
  virtual bool HasTargetedResourceGroup() = 0;
  virtual std::string IAMEndpoint() = 0;
  virtual std::string IAMRefreshToken() = 0;
  virtual std::string IAMToken() = 0;
  virtual std::string TazqAccountID() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool IsLoggedInWithServiceID() = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual std::string Locale() = 0;
  virtual plugin::PluginConfig& PluginConfig() = 0;
  virtual std::string PluginDirectory() = 0;
  // Renews the identity token through the identity service and stores both new tokens;
  // returns the token type, a blank and the access token.
  [[nodiscard]] virtual platform::error::Outcome<std::string> RefreshIAMToken() = 0;
  virtual std::string Trace() = 0;
  virtual std::string UserEmail() = 0;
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
