/*
 * Converts the host configuration record to JSON text and back, and supplies the operations that
 * need this one file only. Writing and reading are two hand-kept lists of the same keys: ToJson
 * puts each field under its key and Unmarshal reads that key into the same field, so a new field
 * needs a line in both. The QNConfig methods hold no data of their own; they pass small functions
 * to the Read, Write and WriteRaw of Store, which run them on the record.
 */
#include "host-kit/quenlo/configuration/core_config/qn_config.h"

#include "host-kit/common/types/json_fields.h"
#include "host-kit/quenlo/authentication/iam/iam_token_info.h"
#include "host-kit/quenlo/version.h"

namespace host_kit::quenlo::configuration::core_config {

using common::types::FieldReader;
using platform::error::Error;
using platform::json::Json;
using platform::json::OrderedJson;

// Keeps three states apart: a list never given becomes null, a given list without entries becomes
// [], and one entry becomes an array with one object of Name and URL.
OrderedJson PluginReposToJson(const std::optional<std::vector<PluginRepo>>& repos) {
  if (!repos) return nullptr;
  OrderedJson list = OrderedJson::array();
  for (const PluginRepo& repo : *repos) {
    OrderedJson item;
    item["Name"] = repo.Name;
    item["URL"] = repo.URL;
    list.push_back(item);
  }
  return list;
}

// Counterpart of PluginReposToJson: the inner function fills one entry at a time, and its two keys
// must stay spelled as they are written there.
void ReadPluginRepos(FieldReader& r, std::optional<std::vector<PluginRepo>>* repos) {
  r.List<PluginRepo>("PluginRepos", "PluginRepo", repos, [](FieldReader& e, PluginRepo* repo) {
    e.Text("Name", &repo->Name);
    e.Text("URL", &repo->URL);
  });
}

// The order of these assignments is the order of the members in the file. Times go out as RFC 3339
// text and intervals as whole nanoseconds.
OrderedJson QNConfigData::ToJson() const {
  OrderedJson j;
  j["APIEndpoint"] = APIEndpoint;
  j["ConsoleEndpoint"] = ConsoleEndpoint;
  j["CloudType"] = CloudType;
  j["CloudName"] = CloudName;
  j["Region"] = Region;
  j["RegionID"] = RegionID;
  j["IAMEndpoint"] = IAMEndpoint;
  j["IAMToken"] = IAMToken;
  j["IAMRefreshToken"] = IAMRefreshToken;
  // Filled completely before it is assigned to its key, because the assignment copies it and later
  // changes would not reach j.
  OrderedJson account;
  account["GUID"] = Account.GUID;
  account["Name"] = Account.Name;
  account["Owner"] = Account.Owner;
  j["Account"] = account;
  OrderedJson group;
  group["GUID"] = ResourceGroup.GUID;
  group["Name"] = ResourceGroup.Name;
  group["State"] = ResourceGroup.State;
  group["Default"] = ResourceGroup.Default;
  group["QuotaID"] = ResourceGroup.QuotaID;
  j["ResourceGroup"] = group;
  j["LoginAt"] = LoginAt.FormatRFC3339Nano();
  j["XolnTargeted"] = XolnTargeted;
  j["XolnEnvID"] = XolnEnvID;
  j["PluginRepos"] = PluginReposToJson(PluginRepos);
  j["SSLDisabled"] = SSLDisabled;
  j["Locale"] = Locale;
  j["Trace"] = Trace;
  j["ColorEnabled"] = ColorEnabled;
  j["HTTPTimeout"] = HTTPTimeout;
  j["CLIInfoEndpoint"] = CLIInfoEndpoint;
  j["CheckCLIVersionDisabled"] = CheckCLIVersionDisabled;
  j["UsageStatsDisabled"] = UsageStatsDisabled;
  j["UsageStatsEnabled"] = UsageStatsEnabled;
  j["UsageStatsEnabledLastUpdate"] = UsageStatsEnabledLastUpdate.FormatRFC3339Nano();
  j["SDKVersion"] = SDKVersion;
  // Span counts nanoseconds, so an interval of one second is written as 1000000000.
  j["UpdateCheckInterval"] = UpdateCheckInterval.count();
  j["UpdateRetryCheckInterval"] = UpdateRetryCheckInterval.count();
  j["UpdateNotificationInterval"] = UpdateNotificationInterval.count();
  return j;
}

// Writes from the fields alone and not from raw, so a key that was loaded but has no field in the
// record does not appear in this text.
platform::error::Outcome<std::string> QNConfigData::Marshal() {
  return platform::json::Write(ToJson(), platform::json::Style::kIndent2);
}

// Text that does not parse returns before any field is touched. The fields are filled in place
// through their addresses, and raw is replaced only after the whole record has decoded.
Error QNConfigData::Unmarshal(std::string_view bytes) {
  auto parsed = platform::json::Parse(bytes);
  if (!parsed.ok()) return parsed.error;
  Error err = common::types::DecodeRecord(parsed.value, "QNConfigData", [&](FieldReader& r) {
    r.Text("APIEndpoint", &APIEndpoint);
    r.Text("ConsoleEndpoint", &ConsoleEndpoint);
    r.Text("CloudType", &CloudType);
    r.Text("CloudName", &CloudName);
    r.Text("Region", &Region);
    r.Text("RegionID", &RegionID);
    r.Text("IAMEndpoint", &IAMEndpoint);
    r.Text("IAMToken", &IAMToken);
    r.Text("IAMRefreshToken", &IAMRefreshToken);
    // The inner reader looks up its keys inside the nested object, so GUID and Name here do not
    // clash with the same keys of ResourceGroup.
    r.Record("Account", "Account", [&](FieldReader& a) {
      a.Text("GUID", &Account.GUID);
      a.Text("Name", &Account.Name);
      a.Text("Owner", &Account.Owner);
    });
    r.Record("ResourceGroup", "ResourceGroup", [&](FieldReader& g) {
      g.Text("GUID", &ResourceGroup.GUID);
      g.Text("Name", &ResourceGroup.Name);
      g.Text("State", &ResourceGroup.State);
      g.Bool("Default", &ResourceGroup.Default);
      g.Text("QuotaID", &ResourceGroup.QuotaID);
    });
    r.RFC3339("LoginAt", &LoginAt);
    r.Bool("XolnTargeted", &XolnTargeted);
    r.Text("XolnEnvID", &XolnEnvID);
    ReadPluginRepos(r, &PluginRepos);
    r.Bool("SSLDisabled", &SSLDisabled);
    r.Text("Locale", &Locale);
    r.Text("Trace", &Trace);
    r.Text("ColorEnabled", &ColorEnabled);
    r.Int("HTTPTimeout", &HTTPTimeout);
    r.Text("CLIInfoEndpoint", &CLIInfoEndpoint);
    r.Bool("CheckCLIVersionDisabled", &CheckCLIVersionDisabled);
    r.Bool("UsageStatsDisabled", &UsageStatsDisabled);
    r.Bool("UsageStatsEnabled", &UsageStatsEnabled);
    r.RFC3339("UsageStatsEnabledLastUpdate", &UsageStatsEnabledLastUpdate);
    r.Text("SDKVersion", &SDKVersion);
    r.Duration("UpdateCheckInterval", &UpdateCheckInterval);
    r.Duration("UpdateRetryCheckInterval", &UpdateRetryCheckInterval);
    r.Duration("UpdateNotificationInterval", &UpdateNotificationInterval);
  });
  if (err) return err;
  // Keeps raw an object even when the top-level value was accepted without being one; raw is then
  // simply empty.
  raw = parsed.value.is_object() ? parsed.value : Json::object();
  return Error();
}

// Replaces whatever SDKVersion was loaded. Version 0.0.0 counts as no version and is stored as
// empty text, while 0.0.1 is stored in its text form.
void QNConfigData::PrepareSave() {
  const auto& v = host_kit::quenlo::Version;
  SDKVersion = (v.Major == 0 && v.Minor == 0 && v.Build == 0) ? "" : v.String();
}

QNConfig::QNConfig(std::shared_ptr<Persistor> persistor, ErrorHandler on_error)
    : Store(QNConfigData{}, std::move(persistor), std::move(on_error)) {}

// Passes the token both under its file key and as a change to the field, so the two must name the
// same member; the key has to match the one in ToJson and Unmarshal.
void QNConfig::SetIAMToken(const std::string& token) {
  WriteRaw("IAMToken", token, [&](QNConfigData& d) { d.IAMToken = token; });
}

void QNConfig::SetIAMRefreshToken(const std::string& token) {
  WriteRaw("IAMRefreshToken", token, [&](QNConfigData& d) { d.IAMRefreshToken = token; });
}

// Decodes the stored token on each call, so the answer follows a newly set token at once.
std::string QNConfig::UserEmail() {
  return Read([](const QNConfigData& d) {
    return authentication::iam::NewIAMTokenInfo(d.IAMToken).UserEmail;
  });
}

// Looks only at whether a token is stored; its expiry plays no part.
bool QNConfig::IsLoggedIn() {
  return Read([](const QNConfigData& d) { return !d.IAMToken.empty(); });
}

bool QNConfig::HasAPIEndpoint() {
  return Read([](const QNConfigData& d) { return !d.APIEndpoint.empty(); });
}

// Drops all that belongs to the login in one Write. The endpoints, the region and the plug-in
// repositories stay, so a new login can use the same target.
void QNConfig::ClearSession() {
  Write([](QNConfigData& d) {
    d.IAMToken.clear();
    d.IAMRefreshToken.clear();
    d.Account = {};
    d.ResourceGroup = {};
    d.LoginAt = Time();
  });
}

// Forgets the target but keeps the tokens, account and resource group, so IsLoggedIn does not
// change.
void QNConfig::UnsetAPI() {
  Write([](QNConfigData& d) {
    d.APIEndpoint.clear();
    d.Region.clear();
    d.RegionID.clear();
    d.ConsoleEndpoint.clear();
    d.IAMEndpoint.clear();
    d.CloudName.clear();
    d.CloudType.clear();
  });
}

}  // namespace host_kit::quenlo::configuration::core_config
