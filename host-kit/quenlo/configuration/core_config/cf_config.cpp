/*
 * Keeps the Cloud Foundry configuration: CFConfigData translates between the record and its JSON
 * text, and CFConfigStore offers the settings one by one on top of Store. Getters go through Read
 * and return copies; setters go through Write, or WriteRaw for the two tokens. Unmarshal accepts
 * format versions 3 and 4 and sets any other aside, which Refusal then reports. User name, email
 * and GUID are not stored but decoded from the access token when asked for.
 */
#include "host-kit/quenlo/configuration/core_config/cf_config.h"

#include <fmt/format.h>

#include "host-kit/common/types/json_fields.h"
#include "host-kit/quenlo/authentication/uaa/uaa_token_info.h"
#include "host-kit/quenlo/configuration/core_config/qn_config.h"

namespace host_kit::quenlo::configuration::core_config {

using authentication::uaa::NewUAATokenInfo;
using common::types::FieldReader;
using common::types::Time;
using platform::error::Error;
using platform::json::Json;
using platform::json::OrderedJson;

// The order of the assignments is the order of the members in the file. The keys must match those
// in Unmarshal letter for letter, or a value written here would not be read back. The fields raw
// and setAsideVersion are bookkeeping and stay out of the file.
OrderedJson CFConfigData::ToJson() const {
  OrderedJson j;
  j["AccessToken"] = AccessToken;
  j["APIVersion"] = APIVersion;
  j["AsyncTimeout"] = AsyncTimeout;
  j["AuthorizationEndpoint"] = AuthorizationEndpoint;
  j["ColorEnabled"] = ColorEnabled;
  j["ConfigVersion"] = ConfigVersion;
  j["DopplerEndpoint"] = DopplerEndpoint;
  j["Locale"] = Locale;
  j["LogCacheEndPoint"] = LogCacheEndPoint;
  j["MinCLIVersion"] = MinCLIVersion;
  j["MinRecommendedCLIVersion"] = MinRecommendedCLIVersion;
  OrderedJson quota;
  const QuotaFields& q = OrganizationFields.QuotaDefinition;
  // The one member left out when empty; the rest of the quota is written even when zero.
  if (!q.GUID.empty()) quota["guid"] = q.GUID;
  quota["name"] = q.Name;
  quota["memory_limit"] = q.MemoryLimitInMB;
  quota["instance_memory_limit"] = q.InstanceMemoryLimitInMB;
  quota["total_routes"] = q.RoutesLimit;
  quota["total_services"] = q.ServicesLimit;
  quota["non_basic_services_allowed"] = q.NonBasicServicesAllowed;
  quota["app_instance_limit"] = q.AppInstanceLimit;
  OrderedJson org;
  org["GUID"] = OrganizationFields.GUID;
  org["Name"] = OrganizationFields.Name;
  org["QuotaDefinition"] = quota;
  j["OrganizationFields"] = org;
  j["PluginRepos"] = PluginReposToJson(PluginRepos);
  j["RefreshToken"] = RefreshToken;
  j["RoutingAPIEndpoint"] = RoutingAPIEndpoint;
  OrderedJson space;
  space["GUID"] = SpaceFields.GUID;
  space["Name"] = SpaceFields.Name;
  space["AllowSSH"] = SpaceFields.AllowSSH;
  j["SpaceFields"] = space;
  j["SSHOAuthClient"] = SSHOAuthClient;
  j["SSLDisabled"] = SSLDisabled;
  j["Target"] = Target;
  j["Trace"] = Trace;
  j["UaaEndpoint"] = UaaEndpoint;
  // Written as text, in the format that the RFC3339 reader in Unmarshal takes back.
  j["LoginAt"] = LoginAt.FormatRFC3339Nano();
  j["UAAGrantType"] = UAAGrantType;
  j["UAAOAuthClient"] = UAAOAuthClient;
  j["UAAOAuthClientSecret"] = UAAOAuthClientSecret;
  return j;
}

// The rule comes first because ToJson writes ConfigVersion as it stands: a new record with 0 is
// written as 4, while 3 stays 3. The change also remains in the record, which is why this method
// is not const.
platform::error::Outcome<std::string> CFConfigData::Marshal() {
  ApplyVersionRule();
  return platform::json::Write(ToJson(), platform::json::Style::kIndent2);
}

Error CFConfigData::Unmarshal(std::string_view bytes) {
  auto parsed = platform::json::Parse(bytes);
  // Text that is not JSON leaves the record as it was.
  if (!parsed.ok()) return parsed.error;
  Error err = common::types::DecodeRecord(parsed.value, "CFConfigData", [&](FieldReader& r) {
    r.Text("AccessToken", &AccessToken);
    r.Text("APIVersion", &APIVersion);
    r.Uint("AsyncTimeout", &AsyncTimeout);
    r.Text("AuthorizationEndpoint", &AuthorizationEndpoint);
    // Color and trace are text in this format, while SSLDisabled further down is a true boolean.
    r.Text("ColorEnabled", &ColorEnabled);
    r.Int("ConfigVersion", &ConfigVersion);
    r.Text("DopplerEndpoint", &DopplerEndpoint);
    r.Text("Locale", &Locale);
    r.Text("LogCacheEndPoint", &LogCacheEndPoint);
    r.Text("MinCLIVersion", &MinCLIVersion);
    r.Text("MinRecommendedCLIVersion", &MinRecommendedCLIVersion);
    // The nested readers write straight into the members of this record, down to the quota inside
    // the organization.
    r.Record("OrganizationFields", "OrganizationFields", [&](FieldReader& o) {
      o.Text("GUID", &OrganizationFields.GUID);
      o.Text("Name", &OrganizationFields.Name);
      o.Record("QuotaDefinition", "QuotaFields", [&](FieldReader& q) {
        QuotaFields& f = OrganizationFields.QuotaDefinition;
        q.Text("guid", &f.GUID);
        q.Text("name", &f.Name);
        q.Int("memory_limit", &f.MemoryLimitInMB);
        q.Int("instance_memory_limit", &f.InstanceMemoryLimitInMB);
        q.Int("total_routes", &f.RoutesLimit);
        q.Int("total_services", &f.ServicesLimit);
        q.Bool("non_basic_services_allowed", &f.NonBasicServicesAllowed);
        q.Int("app_instance_limit", &f.AppInstanceLimit);
      });
    });
    ReadPluginRepos(r, &PluginRepos);
    r.Text("RefreshToken", &RefreshToken);
    r.Text("RoutingAPIEndpoint", &RoutingAPIEndpoint);
    r.Record("SpaceFields", "SpaceFields", [&](FieldReader& s) {
      s.Text("GUID", &SpaceFields.GUID);
      s.Text("Name", &SpaceFields.Name);
      s.Bool("AllowSSH", &SpaceFields.AllowSSH);
    });
    r.Text("SSHOAuthClient", &SSHOAuthClient);
    r.Bool("SSLDisabled", &SSLDisabled);
    r.Text("Target", &Target);
    r.Text("Trace", &Trace);
    r.Text("UaaEndpoint", &UaaEndpoint);
    r.RFC3339("LoginAt", &LoginAt);
    r.Text("UAAGrantType", &UAAGrantType);
    r.Text("UAAOAuthClient", &UAAOAuthClient);
    r.Text("UAAOAuthClientSecret", &UAAOAuthClientSecret);
  });
  if (err) return err;
  // The version is judged only after decoding, since it is itself one of the decoded members.
  if (ConfigVersion == 3 || ConfigVersion == 4) {
    // The document is kept as parsed, including members that have no field here. Anything but an
    // object is replaced by an empty one, so raw is an object either way.
    raw = parsed.value.is_object() ? parsed.value : Json::object();
    return Error();
  }
  // Another format version: its settings are set aside and the store starts empty.
  bool holds_settings = parsed.value.is_object() && !parsed.value.empty();
  // Copied now because the next statement resets ConfigVersion to 0. That statement also drops
  // defaults set at construction, such as the client "cf", and setAsideVersion has to be set after
  // it to survive.
  int64_t version = ConfigVersion;
  *this = CFConfigData{};
  if (holds_settings) setAsideVersion = version;
  return Error();
}

// Answers with an error only while a set-aside version is recorded. A file with settings but no
// version is reported as version 0 if the record held none before.
Error CFConfigData::Refusal() const {
  if (!setAsideVersion) return Error();
  return Error(fmt::format(
      "the Cloud Foundry configuration file has version {}, not 3 or 4; it is left as it is and "
      "not saved",
      *setAsideVersion));
}

// The lambda builds the starting record and runs at once, as an argument of the base constructor.
// It reads persistor, and the order in which arguments are evaluated is not fixed, so persistor is
// passed on without std::move; moving it could leave the lambda a null pointer.
CFConfigStore::CFConfigStore(std::shared_ptr<Persistor> persistor, ErrorHandler on_error,
                             std::function<void()> after_unset_api)
    : Store(
          [&] {
            CFConfigData data;
            data.UAAOAuthClient = "cf";
            data.UAAOAuthClientSecret = "";
            // The community repository is a default for a first start only. With a file present
            // the list is left unset here, so a user who removed the repository does not get it
            // back.
            if (!persistor->Exists()) {
              data.PluginRepos =
                  std::vector<PluginRepo>{{kCFCommunityRepoName, kCFCommunityRepoURL}};
            }
            return data;
          }(),
          persistor, std::move(on_error)),
      afterUnsetAPI_(std::move(after_unset_api)) {}

// The lambda returns by value, here and in the other getters, so the caller holds a copy and no
// reference into the record.
std::string CFConfigStore::APIEndpoint() {
  return Read([](const CFConfigData& d) { return d.Target; });
}
std::string CFConfigStore::APIVersion() {
  return Read([](const CFConfigData& d) { return d.APIVersion; });
}
std::string CFConfigStore::AuthenticationEndpoint() {
  return Read([](const CFConfigData& d) { return d.AuthorizationEndpoint; });
}
// Ends the login but keeps the target: both tokens, organization, space and login time are emptied
// in a single Write, while the endpoints and the API version stay. Afterwards IsLoggedIn is false
// and HasAPIEndpoint is unchanged.
void CFConfigStore::ClearSession() {
  Write([](CFConfigData& d) {
    d.AccessToken.clear();
    d.RefreshToken.clear();
    d.OrganizationFields = {};
    d.SpaceFields = {};
    d.LoginAt = Time();
  });
}
OrganizationFields CFConfigStore::CurrentOrganization() {
  return Read([](const CFConfigData& d) { return d.OrganizationFields; });
}
SpaceFields CFConfigStore::CurrentSpace() {
  return Read([](const CFConfigData& d) { return d.SpaceFields; });
}
std::string CFConfigStore::DopplerEndpoint() {
  return Read([](const CFConfigData& d) { return d.DopplerEndpoint; });
}
// Needs both values, so SetAPIEndpoint alone does not make this true; SetAPIVersion has to be
// called with a non-empty version as well.
bool CFConfigStore::HasAPIEndpoint() {
  return Read([](const CFConfigData& d) { return !d.APIVersion.empty() && !d.Target.empty(); });
}
// An organization with a name but no GUID, or the reverse, does not count as targeted;
// HasTargetedSpace follows the same rule.
bool CFConfigStore::HasTargetedOrganization() {
  return Read([](const CFConfigData& d) {
    return !d.OrganizationFields.GUID.empty() && !d.OrganizationFields.Name.empty();
  });
}
bool CFConfigStore::HasTargetedSpace() {
  return Read([](const CFConfigData& d) {
    return !d.SpaceFields.GUID.empty() && !d.SpaceFields.Name.empty();
  });
}
// Tells only that a token is held; its expiry is not looked at.
bool CFConfigStore::IsLoggedIn() {
  return Read([](const CFConfigData& d) { return !d.AccessToken.empty(); });
}
Time CFConfigStore::LoginAt() {
  return Read([](const CFConfigData& d) { return d.LoginAt; });
}
std::string CFConfigStore::MinCFCLIVersion() {
  return Read([](const CFConfigData& d) { return d.MinCLIVersion; });
}
std::string CFConfigStore::MinRecommendedCFCLIVersion() {
  return Read([](const CFConfigData& d) { return d.MinRecommendedCLIVersion; });
}
std::string CFConfigStore::RoutingAPIEndpoint() {
  return Read([](const CFConfigData& d) { return d.RoutingAPIEndpoint; });
}
std::string CFConfigStore::SSHOAuthClient() {
  return Read([](const CFConfigData& d) { return d.SSHOAuthClient; });
}
void CFConfigStore::SetAPIEndpoint(const std::string& endpoint) {
  Write([&](CFConfigData& d) { d.Target = endpoint; });
}
void CFConfigStore::SetAPIVersion(const std::string& version) {
  Write([&](CFConfigData& d) { d.APIVersion = version; });
}
void CFConfigStore::SetAuthenticationEndpoint(const std::string& endpoint) {
  Write([&](CFConfigData& d) { d.AuthorizationEndpoint = endpoint; });
}
void CFConfigStore::SetDopplerEndpoint(const std::string& endpoint) {
  Write([&](CFConfigData& d) { d.DopplerEndpoint = endpoint; });
}
void CFConfigStore::SetLoginAt(const Time& login_at) {
  Write([&](CFConfigData& d) { d.LoginAt = login_at; });
}
void CFConfigStore::SetMinCFCLIVersion(const std::string& version) {
  Write([&](CFConfigData& d) { d.MinCLIVersion = version; });
}
void CFConfigStore::SetMinRecommendedCFCLIVersion(const std::string& version) {
  Write([&](CFConfigData& d) { d.MinRecommendedCLIVersion = version; });
}
// Replaces the organization as a whole, quota included; the targeted space is not touched.
void CFConfigStore::SetOrganization(const core_config::OrganizationFields& org) {
  Write([&](CFConfigData& d) { d.OrganizationFields = org; });
}
void CFConfigStore::SetRoutingAPIEndpoint(const std::string& endpoint) {
  Write([&](CFConfigData& d) { d.RoutingAPIEndpoint = endpoint; });
}
void CFConfigStore::SetSSHOAuthClient(const std::string& client) {
  Write([&](CFConfigData& d) { d.SSHOAuthClient = client; });
}
void CFConfigStore::SetSpace(const core_config::SpaceFields& space) {
  Write([&](CFConfigData& d) { d.SpaceFields = space; });
}
void CFConfigStore::SetUAAEndpoint(const std::string& endpoint) {
  Write([&](CFConfigData& d) { d.UaaEndpoint = endpoint; });
}
// The first argument is the member's name in the JSON file and must stay equal to the key in
// ToJson. The lambda makes the same change in the typed record, so both forms carry the token.
void CFConfigStore::SetUAARefreshToken(const std::string& token) {
  WriteRaw("RefreshToken", token, [&](CFConfigData& d) { d.RefreshToken = token; });
}
// Stored as given, so the caller supplies the token type and the blank. An empty string makes
// IsLoggedIn false and empties the user getters.
void CFConfigStore::SetUAAToken(const std::string& token) {
  WriteRaw("AccessToken", token, [&](CFConfigData& d) { d.AccessToken = token; });
}
std::string CFConfigStore::UAAEndpoint() {
  return Read([](const CFConfigData& d) { return d.UaaEndpoint; });
}
std::string CFConfigStore::UAARefreshToken() {
  return Read([](const CFConfigData& d) { return d.RefreshToken; });
}
std::string CFConfigStore::UAAToken() {
  return Read([](const CFConfigData& d) { return d.AccessToken; });
}
// Forgets the API version and five endpoints but leaves tokens, organization and space, which are
// the business of ClearSession.
void CFConfigStore::UnsetAPI() {
  Write([](CFConfigData& d) {
    d.APIVersion.clear();
    d.Target.clear();
    d.AuthorizationEndpoint.clear();
    d.UaaEndpoint.clear();
    d.RoutingAPIEndpoint.clear();
    d.DopplerEndpoint.clear();
  });
  // Runs after Write has returned, so the hook is not called from inside the change. It is
  // optional and null by default.
  if (afterUnsetAPI_) afterUnsetAPI_();
}
// Decoded anew at each call, so the answer follows the token held now; a missing or unreadable
// token gives an empty string. UserGUID and Username work the same way.
std::string CFConfigStore::UserEmail() {
  return Read([](const CFConfigData& d) { return NewUAATokenInfo(d.AccessToken).Email; });
}
std::string CFConfigStore::UserGUID() {
  return Read([](const CFConfigData& d) { return NewUAATokenInfo(d.AccessToken).UserGUID; });
}
std::string CFConfigStore::Username() {
  return Read([](const CFConfigData& d) { return NewUAATokenInfo(d.AccessToken).Username; });
}
bool CFConfigStore::IsSSLDisabled() {
  return Read([](const CFConfigData& d) { return d.SSLDisabled; });
}
std::string CFConfigStore::Trace() {
  return Read([](const CFConfigData& d) { return d.Trace; });
}
std::string CFConfigStore::ColorEnabled() {
  return Read([](const CFConfigData& d) { return d.ColorEnabled; });
}
std::string CFConfigStore::Locale() {
  return Read([](const CFConfigData& d) { return d.Locale; });
}
void CFConfigStore::SetSSLDisabled(bool ssl_disabled) {
  Write([&](CFConfigData& d) { d.SSLDisabled = ssl_disabled; });
}
void CFConfigStore::SetTrace(const std::string& trace) {
  Write([&](CFConfigData& d) { d.Trace = trace; });
}
void CFConfigStore::SetColorEnabled(const std::string& color_enabled) {
  Write([&](CFConfigData& d) { d.ColorEnabled = color_enabled; });
}
void CFConfigStore::SetLocale(const std::string& locale) {
  Write([&](CFConfigData& d) { d.Locale = locale; });
}
// A full copy, with raw and setAsideVersion; changing it does not change the store.
CFConfigData CFConfigStore::Snapshot() {
  return Read([](const CFConfigData& d) { return d; });
}

}  // namespace host_kit::quenlo::configuration::core_config
