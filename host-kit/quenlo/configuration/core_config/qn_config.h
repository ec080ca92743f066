#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host-kit/common/types/json_fields.h"
#include "host-kit/common/types/time.h"
#include "host-kit/quenlo/configuration/core_config/models.h"
#include "host-kit/quenlo/configuration/core_config/store.h"
#include "host-kit/quenlo/configuration/persistor.h"
#include "platform/json/json.h"

namespace host_kit::quenlo::configuration::core_config {

using common::types::Time;
using Span = std::chrono::nanoseconds;

// The record of the host configuration file, its JSON members in this order.
struct QNConfigData : DataInterface {
  std::string APIEndpoint;
  std::string ConsoleEndpoint;
  std::string CloudType;
  std::string CloudName;
  std::string Region;
  std::string RegionID;
  std::string IAMEndpoint;
  std::string IAMToken;  // token type, a blank and the token
  std::string IAMRefreshToken;
  core_config::Account Account;
  core_config::ResourceGroup ResourceGroup;
  Time LoginAt;
  bool XolnTargeted = false;
  std::string XolnEnvID;
  std::optional<std::vector<PluginRepo>> PluginRepos;  // null in the file while never given
  bool SSLDisabled = false;
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
  int64_t HTTPTimeout = 0;
  std::string CLIInfoEndpoint;
  bool CheckCLIVersionDisabled = false;
  bool UsageStatsDisabled = false;
  bool UsageStatsEnabled = false;
  Time UsageStatsEnabledLastUpdate;
  std::string SDKVersion;
  Span UpdateCheckInterval{0};
  Span UpdateRetryCheckInterval{0};
  Span UpdateNotificationInterval{0};

  // The file's top-level object as last loaded, or the record's own members after a save.
  platform::json::Json raw = platform::json::Json::object();

  platform::json::OrderedJson ToJson() const;
  // Two-space indent, members in field order, no final line break.
  platform::error::Outcome<std::string> Marshal() override;
  // Over the values held; the raw key map replaced by the file's object on success.
  platform::error::Error Unmarshal(std::string_view bytes) override;

  void PrepareSave();  // stamps the kit version into SDKVersion
  void RebuildRaw() { raw = SortedCopy(ToJson()); }
  platform::error::Error Refusal() const { return {}; }
};

// The store of the host configuration file (Read and Write from its Store): its single-file
// operations.
class QNConfig : public Store<QNConfigData> {
 public:
  QNConfig(std::shared_ptr<Persistor> persistor, ErrorHandler on_error);

  void SetIAMToken(const std::string& token);
  void SetIAMRefreshToken(const std::string& token);

  // The "email" claim of the stored token.
  std::string UserEmail();
  bool IsLoggedIn();
  bool HasAPIEndpoint();
  void ClearSession();
  void UnsetAPI();
};

}  // namespace host_kit::quenlo::configuration::core_config

namespace host_kit::quenlo::configuration::core_config {

// The plug-in repository list in its file form (null when never given) and back.
platform::json::OrderedJson PluginReposToJson(const std::optional<std::vector<PluginRepo>>& repos);
void ReadPluginRepos(common::types::FieldReader& r, std::optional<std::vector<PluginRepo>>* repos);

}  // namespace host_kit::quenlo::configuration::core_config
