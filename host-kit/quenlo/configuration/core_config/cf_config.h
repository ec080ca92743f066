#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host-kit/common/types/time.h"
#include "host-kit/quenlo/configuration/core_config/models.h"
#include "host-kit/quenlo/configuration/core_config/store.h"
#include "host-kit/quenlo/configuration/persistor.h"
#include "platform/json/json.h"

namespace host_kit::quenlo::configuration::core_config {

// The record of the Cloud Foundry configuration file, its JSON members in this order.
struct CFConfigData : DataInterface {
  std::string AccessToken;  // token type, a blank and the token
  std::string APIVersion;
  uint64_t AsyncTimeout = 0;
  std::string AuthorizationEndpoint;
  std::string ColorEnabled;
  int64_t ConfigVersion = 0;  // 3 or 4 once saved
  std::string DopplerEndpoint;
  std::string Locale;
  std::string LogCacheEndPoint;
  std::string MinCLIVersion;
  std::string MinRecommendedCLIVersion;
  core_config::OrganizationFields OrganizationFields;
  std::optional<std::vector<PluginRepo>> PluginRepos;
  std::string RefreshToken;
  std::string RoutingAPIEndpoint;
  core_config::SpaceFields SpaceFields;
  std::string SSHOAuthClient;
  bool SSLDisabled = false;
  std::string Target;
  std::string Trace;
  std::string UaaEndpoint;
  common::types::Time LoginAt;
  std::string UAAGrantType;
  std::string UAAOAuthClient;
  std::string UAAOAuthClientSecret;

  platform::json::Json raw = platform::json::Json::object();
  // The version of a non-empty file that was set aside at load (not 3 or 4, or none).
  std::optional<int64_t> setAsideVersion;

  platform::json::OrderedJson ToJson() const;
  // Sets ConfigVersion to 4 unless it is 3, then writes the record (two-space indent).
  platform::error::Outcome<std::string> Marshal() override;
  // Decodes over the values held; a version other than 3 or 4 empties the whole record.
  platform::error::Error Unmarshal(std::string_view bytes) override;

  void PrepareSave() { ApplyVersionRule(); }
  void ApplyVersionRule() {
    if (ConfigVersion != 3) ConfigVersion = 4;
  }
  void RebuildRaw() { raw = SortedCopy(ToJson()); }
  // A file of another version holding settings is not saved over: they would be lost.
  platform::error::Error Refusal() const;
};

// What the Cloud Foundry configuration store and the plug-in's view of it both tell.
class CFSettings {
 public:
  virtual ~CFSettings() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual core_config::OrganizationFields CurrentOrganization() = 0;
  virtual core_config::SpaceFields CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasTargetedOrganization() = 0;
  virtual bool HasTargetedSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual std::string UAAEndpoint() = 0;
  virtual std::string UAARefreshToken() = 0;
  virtual std::string UAAToken() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

// The host's view of its Cloud Foundry configuration file.
class CFConfig : public CFSettings {
 public:
  virtual ~CFConfig() = default;
  virtual std::string AuthenticationEndpoint() = 0;
  virtual void ClearSession() = 0;
  virtual common::types::Time LoginAt() = 0;
  virtual std::string MinCFCLIVersion() = 0;
  virtual std::string MinRecommendedCFCLIVersion() = 0;
  virtual std::string RoutingAPIEndpoint() = 0;
  virtual std::string SSHOAuthClient() = 0;
  virtual void SetAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetAPIVersion(const std::string& version) = 0;
  virtual void SetAuthenticationEndpoint(const std::string& endpoint) = 0;
  virtual void SetDopplerEndpoint(const std::string& endpoint) = 0;
  virtual void SetLoginAt(const common::types::Time& login_at) = 0;
  virtual void SetMinCFCLIVersion(const std::string& version) = 0;
  virtual void SetMinRecommendedCFCLIVersion(const std::string& version) = 0;
  virtual void SetOrganization(const core_config::OrganizationFields& org) = 0;
  virtual void SetRoutingAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetSSHOAuthClient(const std::string& client) = 0;
  virtual void SetSpace(const core_config::SpaceFields& space) = 0;
  virtual void SetUAAEndpoint(const std::string& endpoint) = 0;
  virtual void SetUAARefreshToken(const std::string& token) = 0;
  virtual void SetUAAToken(const std::string& token) = 0;
  virtual void UnsetAPI() = 0;
};

inline constexpr const char* kCFCommunityRepoName = "CF-Community";
inline constexpr const char* kCFCommunityRepoURL = "https://plugins.cloudfoundry.org";

// The store of the Cloud Foundry configuration file. Its UnsetAPI also runs the hook given at
// construction (the repository clears two settings of the host file there).
class CFConfigStore : public CFConfig, private Store<CFConfigData> {
 public:
  CFConfigStore(std::shared_ptr<Persistor> persistor, ErrorHandler on_error,
                std::function<void()> after_unset_api = nullptr);

  std::string APIEndpoint() override;
  std::string APIVersion() override;
  std::string AuthenticationEndpoint() override;
  void ClearSession() override;
  core_config::OrganizationFields CurrentOrganization() override;
  core_config::SpaceFields CurrentSpace() override;
  std::string DopplerEndpoint() override;
  bool HasAPIEndpoint() override;
  bool HasTargetedOrganization() override;
  bool HasTargetedSpace() override;
  bool IsLoggedIn() override;
  common::types::Time LoginAt() override;
  std::string MinCFCLIVersion() override;
  std::string MinRecommendedCFCLIVersion() override;
  std::string RoutingAPIEndpoint() override;
  std::string SSHOAuthClient() override;
  void SetAPIEndpoint(const std::string& endpoint) override;
  void SetAPIVersion(const std::string& version) override;
  void SetAuthenticationEndpoint(const std::string& endpoint) override;
  void SetDopplerEndpoint(const std::string& endpoint) override;
  void SetLoginAt(const common::types::Time& login_at) override;
  void SetMinCFCLIVersion(const std::string& version) override;
  void SetMinRecommendedCFCLIVersion(const std::string& version) override;
  void SetOrganization(const core_config::OrganizationFields& org) override;
  void SetRoutingAPIEndpoint(const std::string& endpoint) override;
  void SetSSHOAuthClient(const std::string& client) override;
  void SetSpace(const core_config::SpaceFields& space) override;
  void SetUAAEndpoint(const std::string& endpoint) override;
  void SetUAARefreshToken(const std::string& token) override;
  void SetUAAToken(const std::string& token) override;
  std::string UAAEndpoint() override;
  std::string UAARefreshToken() override;
  std::string UAAToken() override;
  void UnsetAPI() override;
  std::string UserEmail() override;
  std::string UserGUID() override;
  std::string Username() override;

  // Used by the repository's operations on both files.
  bool IsSSLDisabled();
  std::string Trace();
  std::string ColorEnabled();
  std::string Locale();
  void SetSSLDisabled(bool ssl_disabled);
  void SetTrace(const std::string& trace);
  void SetColorEnabled(const std::string& color_enabled);
  void SetLocale(const std::string& locale);

  // The record as held (for tests and the repository).
  CFConfigData Snapshot();

 private:
  std::function<void()> afterUnsetAPI_;
};

}  // namespace host_kit::quenlo::configuration::core_config
