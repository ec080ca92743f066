#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host-kit/quenlo/configuration/core_config/cf_config.h"
#include "host-kit/quenlo/configuration/core_config/models.h"
#include "host-kit/quenlo/configuration/core_config/qn_config.h"
#include "host-kit/quenlo/configuration/core_config/store.h"
#include "host-kit/quenlo/configuration/persistor.h"

// The host configuration store over the host file and the Cloud Foundry file. Load and save
// failures never reach the callers: they go to the error handler given at construction.
namespace host_kit::quenlo::configuration::core_config {

// What the host configuration store and the plug-in's view of the host both tell.
class HostSettings {
 public:
  virtual ~HostSettings() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string XolnEnvID() = 0;
  virtual std::string CloudName() = 0;
  virtual std::string CloudType() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual std::string ConsoleEndpoint() = 0;
  virtual Account CurrentAccount() = 0;
  virtual Region CurrentRegion() = 0;
  virtual ResourceGroup CurrentResourceGroup() = 0;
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
  virtual std::string Trace() = 0;
  virtual std::string UserEmail() = 0;
};

// The host configuration store: the settings and the operations on them.
class ReadWriter : public HostSettings {
 public:
  virtual ~ReadWriter() = default;
  virtual core_config::CFConfig& CFConfig() = 0;
  virtual std::string CLIInfoEndpoint() = 0;
  virtual bool CheckCLIVersionDisabled() = 0;
  virtual void ClearSession() = 0;
  virtual std::string IAMID() = 0;
  virtual Time LoginAt() = 0;
  // The first repository whose name equals name without regard to case, and whether one did.
  virtual std::pair<core_config::PluginRepo, bool> PluginRepo(const std::string& name) = 0;
  virtual std::optional<std::vector<core_config::PluginRepo>> PluginRepos() = 0;
  virtual std::string SDKVersion() = 0;
  virtual void SetAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetAccount(const Account& account) = 0;
  virtual void SetXolnEnvID(const std::string& env_id) = 0;
  virtual void SetXolnTargeted(bool targeted) = 0;
  virtual void SetCLIInfoEndpoint(const std::string& endpoint) = 0;
  virtual void SetCheckCLIVersionDisabled(bool disabled) = 0;
  virtual void SetCloudName(const std::string& cname) = 0;
  virtual void SetCloudType(const std::string& ctype) = 0;
  virtual void SetColorEnabled(const std::string& enabled) = 0;
  virtual void SetConsoleEndpoint(const std::string& endpoint) = 0;
  virtual void SetHTTPTimeout(int64_t timeout) = 0;
  virtual void SetIAMEndpoint(const std::string& endpoint) = 0;
  virtual void SetIAMRefreshToken(const std::string& token) = 0;
  virtual void SetIAMToken(const std::string& token) = 0;
  virtual void SetLocale(const std::string& locale) = 0;
  virtual void SetLoginAt(const Time& login_at) = 0;
  virtual void SetPluginRepo(const core_config::PluginRepo& repo) = 0;
  virtual void SetRegion(const Region& region) = 0;
  virtual void SetResourceGroup(const ResourceGroup& group) = 0;
  virtual void SetSSLDisabled(bool disabled) = 0;
  virtual void SetTrace(const std::string& trace) = 0;
  virtual void SetUpdateCheckInterval(Span interval) = 0;
  virtual void SetUpdateNotificationInterval(Span interval) = 0;
  virtual void SetUpdateRetryCheckInterval(Span interval) = 0;
  virtual void SetUsageStatsDisabled(bool disabled) = 0;
  virtual void SetUsageStatsEnabled(bool enabled) = 0;
  virtual void UnsetAPI() = 0;
  virtual void UnsetPluginRepo(const std::string& repo_name) = 0;
  virtual Span UpdateCheckInterval() = 0;
  virtual Span UpdateNotificationInterval() = 0;
  virtual Span UpdateRetryCheckInterval() = 0;
  virtual bool UsageStatsDisabled() = 0;
  virtual bool UsageStatsEnabled() = 0;
  virtual Time UsageStatsEnabledLastUpdate() = 0;
  virtual std::string UserDisplayText() = 0;
};

// The same operations under the name the plug-in's catalogue uses.
using Repository = ReadWriter;

// The most that is read of each file; a larger one is a load error and is left as it is. Both
// are generous: the host file can hold many plug-in repositories and tokens.
inline constexpr size_t kHostConfigMaxBytes = size_t{32} << 20;
inline constexpr size_t kCFConfigMaxBytes = size_t{32} << 20;

// A store over the host file (ConfigFilePath) and the Cloud Foundry file (CFConfigFilePath).
// Nothing is read until first use.
std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler err_handler);
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cf_persistor,
                                                       std::shared_ptr<Persistor> qn_persistor,
                                                       ErrorHandler err_handler);

}  // namespace host_kit::quenlo::configuration::core_config
