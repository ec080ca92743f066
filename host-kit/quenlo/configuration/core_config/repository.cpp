/*
 * Joins the host configuration file and the Cloud Foundry file into one settings object. Most
 * calls read or change the host record through Get and Put, while settings that both files carry
 * are written to each, and questions about the login can draw on either. The two stores are also
 * linked the other way: the Cloud Foundry store is given a callback that resets the Xoln fields of
 * the host record. The helpers at the top compare plug-in repository names without regard to case,
 * and the factories at the end choose where the two files are kept.
 */
#include "host-kit/quenlo/configuration/core_config/repository.h"

#include <utf8proc.h>

#include "host-kit/quenlo/authentication/iam/iam_token_info.h"
#include "host-kit/quenlo/configuration/config_helpers/config_helpers.h"
#include "platform/utf8/utf8.h"

namespace host_kit::quenlo::configuration::core_config {

using authentication::iam::NewIAMTokenInfo;

namespace {

// Code points of a UTF-8 text; a byte that is not valid UTF-8 counts as itself.
std::vector<int32_t> CodePoints(std::string_view s) {
  std::vector<int32_t> out;
  platform::utf8::ForEach(s, [&](size_t at, platform::utf8::CodePoint cp) {
    // Bit 30 marks an invalid byte. Unicode ends at 0x10FFFF, so a marked value cannot equal a
    // real code point: the byte 0xFF becomes 0x400000FF, apart from U+00FF.
    out.push_back(cp.value == platform::utf8::kInvalid
                      ? static_cast<unsigned char>(s[at]) | 0x40000000
                      : cp.value);
  });
  return out;
}

// Equal under simple case folding: each code point equal, or equal once both are lower-cased
// or upper-cased.
bool EqualFold(std::string_view a, std::string_view b) {
  // Works on code points because case variants can differ in byte length: the Kelvin sign U+212A
  // takes three bytes, yet its lower case is the one-byte k.
  std::vector<int32_t> x = CodePoints(a), y = CodePoints(b);
  // Folding here maps one code point to one, so texts of different length cannot match; a sharp s
  // does not equal "ss".
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == y[i]) continue;
    // The two values already differ here, and a marked byte matches only itself. This also keeps
    // marked values out of the utf8proc calls.
    if (x[i] & 0x40000000 || y[i] & 0x40000000) return false;
    if (utf8proc_tolower(x[i]) == utf8proc_tolower(y[i])) continue;
    // Catches pairs whose lower-case forms differ: the Greek sigmas U+03C2 and U+03C3 are both
    // lower case already, but share the capital U+03A3.
    if (utf8proc_toupper(x[i]) == utf8proc_toupper(y[i])) continue;
    return false;
  }
  return true;
}

// Lower-cases only, which is narrower than EqualFold: U+03C2 and U+03C3 stay different here.
// Marked invalid bytes pass through unchanged.
std::vector<int32_t> Lower(std::string_view s) {
  std::vector<int32_t> out = CodePoints(s);
  for (int32_t& cp : out) {
    if (!(cp & 0x40000000)) cp = utf8proc_tolower(cp);
  }
  return out;
}

// Holds no settings besides the two stores, so getters answer from what the stores hold at the
// time of the call.
class repository : public ReadWriter {
 public:
  // The handler is copied into both stores, as each reports its own failures. The callback
  // captures this, so the object must stay at one address while cf_ can call it;
  // NewCoreConfigFromPersistor builds it in place on the heap.
  repository(std::shared_ptr<Persistor> cf_persistor, std::shared_ptr<Persistor> qn_persistor,
             ErrorHandler handler)
      : qn_(std::move(qn_persistor), handler), cf_(std::move(cf_persistor), handler, [this] {
          SetXolnEnvID("");
          SetXolnTargeted(false);
        }) {}

  // The plain auto return type drops references, so callers receive a copy and not a view into the
  // record.
  template <class F>
  auto Get(F&& f) {
    return qn_.Read(std::forward<F>(f));
  }
  // One call can change several fields together, as SetRegion does.
  template <class F>
  void Put(F&& f) {
    qn_.Write(std::forward<F>(f));
  }

  std::string APIEndpoint() override {
    return Get([](const QNConfigData& d) { return d.APIEndpoint; });
  }
  // Hands out a reference to a member, valid only as long as this object lives.
  core_config::CFConfig& CFConfig() override { return cf_; }
  std::string XolnEnvID() override {
    return Get([](const QNConfigData& d) { return d.XolnEnvID; });
  }
  std::string CLIInfoEndpoint() override {
    return Get([](const QNConfigData& d) { return d.CLIInfoEndpoint; });
  }
  bool CheckCLIVersionDisabled() override {
    return Get([](const QNConfigData& d) { return d.CheckCLIVersionDisabled; });
  }
  // Both files must be cleared, because IsLoggedIn is true while either store still has a login.
  void ClearSession() override {
    qn_.ClearSession();
    cf_.ClearSession();
  }
  std::string CloudName() override {
    return Get([](const QNConfigData& d) { return d.CloudName; });
  }
  std::string CloudType() override {
    return Get([](const QNConfigData& d) { return d.CloudType; });
  }
  std::string ColorEnabled() override {
    return Get([](const QNConfigData& d) { return d.ColorEnabled; });
  }
  std::string ConsoleEndpoint() override {
    return Get([](const QNConfigData& d) { return d.ConsoleEndpoint; });
  }
  Account CurrentAccount() override {
    return Get([](const QNConfigData& d) { return d.Account; });
  }
  // The record keeps the region as two flat texts. The ID comes first here, following the member
  // order of Region, and SetRegion does the reverse.
  Region CurrentRegion() override {
    return Get([](const QNConfigData& d) { return Region{d.RegionID, d.Region}; });
  }
  ResourceGroup CurrentResourceGroup() override {
    return Get([](const QNConfigData& d) { return d.ResourceGroup; });
  }
  int64_t HTTPTimeout() override {
    return Get([](const QNConfigData& d) { return d.HTTPTimeout; });
  }
  bool HasAPIEndpoint() override { return qn_.HasAPIEndpoint(); }
  bool HasTargetedAccount() override {
    return Get([](const QNConfigData& d) { return !d.Account.GUID.empty(); });
  }
  bool HasTargetedCF() override { return cf_.HasAPIEndpoint(); }
  // With a Cloud Foundry endpoint present, XolnTargeted decides between this and
  // HasTargetedPublicCF; without one, both are false.
  bool HasTargetedXoln() override {
    return HasTargetedCF() && Get([](const QNConfigData& d) { return d.XolnTargeted; });
  }
  bool HasTargetedPublicCF() override {
    return HasTargetedCF() && !Get([](const QNConfigData& d) { return d.XolnTargeted; });
  }
  // Goes by the region's name; a stored RegionID alone does not count.
  bool HasTargetedRegion() override {
    return Get([](const QNConfigData& d) { return !d.Region.empty(); });
  }
  // Needs both GUID and Name, unlike HasTargetedAccount, which is content with a GUID.
  bool HasTargetedResourceGroup() override {
    return Get([](const QNConfigData& d) {
      return !d.ResourceGroup.GUID.empty() && !d.ResourceGroup.Name.empty();
    });
  }
  std::string IAMEndpoint() override {
    return Get([](const QNConfigData& d) { return d.IAMEndpoint; });
  }
  std::string IAMID() override {
    return Get([](const QNConfigData& d) { return NewIAMTokenInfo(d.IAMToken).IAMID; });
  }
  std::string IAMRefreshToken() override {
    return Get([](const QNConfigData& d) { return d.IAMRefreshToken; });
  }
  std::string IAMToken() override {
    return Get([](const QNConfigData& d) { return d.IAMToken; });
  }
  std::string TazqAccountID() override {
    return NewIAMTokenInfo(IAMToken()).Accounts.TazqAccountID;
  }
  // A login in either file is enough.
  bool IsLoggedIn() override { return qn_.IsLoggedIn() || cf_.IsLoggedIn(); }
  // Only the host token counts, so a Cloud Foundry login alone gives false even though IsLoggedIn
  // is true. The early return avoids decoding an empty token.
  bool IsLoggedInWithServiceID() override {
    if (!qn_.IsLoggedIn()) return false;
    return NewIAMTokenInfo(IAMToken()).SubjectType == "ServiceId";
  }
  bool IsSSLDisabled() override {
    return Get([](const QNConfigData& d) { return d.SSLDisabled; });
  }
  std::string Locale() override {
    return Get([](const QNConfigData& d) { return d.Locale; });
  }
  Time LoginAt() override {
    return Get([](const QNConfigData& d) { return d.LoginAt; });
  }
  // A list never given and a list without a match both yield an empty record with false, so
  // callers must check the flag before using the record.
  std::pair<core_config::PluginRepo, bool> PluginRepo(const std::string& name) override {
    return Get([&](const QNConfigData& d) {
      if (d.PluginRepos) {
        for (const core_config::PluginRepo& repo : *d.PluginRepos) {
          if (EqualFold(repo.Name, name)) return std::make_pair(repo, true);
        }
      }
      return std::make_pair(core_config::PluginRepo{}, false);
    });
  }
  std::optional<std::vector<core_config::PluginRepo>> PluginRepos() override {
    return Get([](const QNConfigData& d) { return d.PluginRepos; });
  }
  std::string SDKVersion() override {
    return Get([](const QNConfigData& d) { return d.SDKVersion; });
  }
  void SetAPIEndpoint(const std::string& endpoint) override {
    Put([&](QNConfigData& d) { d.APIEndpoint = endpoint; });
  }
  void SetAccount(const Account& account) override {
    Put([&](QNConfigData& d) { d.Account = account; });
  }
  void SetXolnEnvID(const std::string& env_id) override {
    Put([&](QNConfigData& d) { d.XolnEnvID = env_id; });
  }
  void SetXolnTargeted(bool targeted) override {
    Put([&](QNConfigData& d) { d.XolnTargeted = targeted; });
  }
  void SetCLIInfoEndpoint(const std::string& endpoint) override {
    Put([&](QNConfigData& d) { d.CLIInfoEndpoint = endpoint; });
  }
  void SetCheckCLIVersionDisabled(bool disabled) override {
    Put([&](QNConfigData& d) { d.CheckCLIVersionDisabled = disabled; });
  }
  void SetCloudName(const std::string& cname) override {
    Put([&](QNConfigData& d) { d.CloudName = cname; });
  }
  void SetCloudType(const std::string& ctype) override {
    Put([&](QNConfigData& d) { d.CloudType = ctype; });
  }
  // Written to both files as two separate writes, the host file first, while the getter reads the
  // host file only. SetLocale, SetSSLDisabled and SetTrace follow the same pattern, so a value
  // changed in the Cloud Foundry file alone is not seen here.
  void SetColorEnabled(const std::string& enabled) override {
    Put([&](QNConfigData& d) { d.ColorEnabled = enabled; });
    cf_.SetColorEnabled(enabled);
  }
  void SetConsoleEndpoint(const std::string& endpoint) override {
    Put([&](QNConfigData& d) { d.ConsoleEndpoint = endpoint; });
  }
  void SetHTTPTimeout(int64_t timeout) override {
    Put([&](QNConfigData& d) { d.HTTPTimeout = timeout; });
  }
  void SetIAMEndpoint(const std::string& endpoint) override {
    Put([&](QNConfigData& d) { d.IAMEndpoint = endpoint; });
  }
  // The tokens go through QNConfig rather than Put, since its setters use WriteRaw with the
  // token's file key.
  void SetIAMRefreshToken(const std::string& token) override { qn_.SetIAMRefreshToken(token); }
  void SetIAMToken(const std::string& token) override { qn_.SetIAMToken(token); }
  void SetLocale(const std::string& locale) override {
    Put([&](QNConfigData& d) { d.Locale = locale; });
    cf_.SetLocale(locale);
  }
  void SetLoginAt(const Time& login_at) override {
    Put([&](QNConfigData& d) { d.LoginAt = login_at; });
  }
  void SetPluginRepo(const core_config::PluginRepo& repo) override {
    Put([&](QNConfigData& d) {
      // The list must exist before the append, as an empty optional may not be dereferenced.
      if (!d.PluginRepos) d.PluginRepos.emplace();
      // Appends without looking for the same name. With two entries of one name, PluginRepo
      // returns the older until UnsetPluginRepo removes it.
      d.PluginRepos->push_back(repo);
    });
  }
  // Name and ID change in one Put, so they are not written as two separate updates.
  void SetRegion(const Region& region) override {
    Put([&](QNConfigData& d) {
      d.Region = region.Name;
      d.RegionID = region.WexoID;
    });
  }
  void SetResourceGroup(const ResourceGroup& group) override {
    Put([&](QNConfigData& d) { d.ResourceGroup = group; });
  }
  void SetSSLDisabled(bool disabled) override {
    Put([&](QNConfigData& d) { d.SSLDisabled = disabled; });
    cf_.SetSSLDisabled(disabled);
  }
  void SetTrace(const std::string& trace) override {
    Put([&](QNConfigData& d) { d.Trace = trace; });
    cf_.SetTrace(trace);
  }
  void SetUpdateCheckInterval(Span interval) override {
    Put([&](QNConfigData& d) { d.UpdateCheckInterval = interval; });
  }
  void SetUpdateNotificationInterval(Span interval) override {
    Put([&](QNConfigData& d) { d.UpdateNotificationInterval = interval; });
  }
  void SetUpdateRetryCheckInterval(Span interval) override {
    Put([&](QNConfigData& d) { d.UpdateRetryCheckInterval = interval; });
  }
  void SetUsageStatsDisabled(bool disabled) override {
    Put([&](QNConfigData& d) { d.UsageStatsDisabled = disabled; });
  }
  // Records the time on each call, also when switching off. UsageStatsEnabled depends on this time
  // being set.
  void SetUsageStatsEnabled(bool enabled) override {
    Put([&](QNConfigData& d) {
      d.UsageStatsEnabled = enabled;
      d.UsageStatsEnabledLastUpdate = Time::Now();
    });
  }
  std::string Trace() override {
    return Get([](const QNConfigData& d) { return d.Trace; });
  }
  // The Xoln fields are reset here because QNConfig::UnsetAPI leaves them alone. The steps are
  // separate writes, not one combined change.
  void UnsetAPI() override {
    qn_.UnsetAPI();
    SetXolnTargeted(false);
    SetXolnEnvID("");
    cf_.UnsetAPI();
  }
  void UnsetPluginRepo(const std::string& repo_name) override {
    Put([&](QNConfigData& d) {
      if (!d.PluginRepos) return;
      // Lower-cased once, before the loop, and compared with each stored name.
      std::vector<int32_t> wanted = Lower(repo_name);
      for (auto it = d.PluginRepos->begin(); it != d.PluginRepos->end(); ++it) {
        if (Lower(it->Name) == wanted) {
          // Erasing invalidates the iterator, so the function returns at once and removes only the
          // first match: from "Foo" and "foo", asking for "FOO" leaves "foo". A list emptied this
          // way is saved as [] and not as null.
          d.PluginRepos->erase(it);
          return;
        }
      }
    });
  }
  Span UpdateCheckInterval() override {
    return Get([](const QNConfigData& d) { return d.UpdateCheckInterval; });
  }
  Span UpdateNotificationInterval() override {
    return Get([](const QNConfigData& d) { return d.UpdateNotificationInterval; });
  }
  Span UpdateRetryCheckInterval() override {
    return Get([](const QNConfigData& d) { return d.UpdateRetryCheckInterval; });
  }
  bool UsageStatsDisabled() override {
    return Get([](const QNConfigData& d) { return d.UsageStatsDisabled; });
  }
  // The flag counts only with a recorded time: a file that holds true but a zero time still reads
  // as false.
  bool UsageStatsEnabled() override {
    return Get([](const QNConfigData& d) {
      return !d.UsageStatsEnabledLastUpdate.IsZero() && d.UsageStatsEnabled;
    });
  }
  Time UsageStatsEnabledLastUpdate() override {
    return Get([](const QNConfigData& d) { return d.UsageStatsEnabledLastUpdate; });
  }
  // Falls back on the token's subject when it has no email, and uses the host token only.
  std::string UserDisplayText() override {
    return Get([](const QNConfigData& d) {
      auto info = NewIAMTokenInfo(d.IAMToken);
      return info.UserEmail.empty() ? info.Subject : info.UserEmail;
    });
  }
  // The Cloud Foundry store is asked only when the host token yields no email.
  std::string UserEmail() override {
    std::string email = qn_.UserEmail();
    return email.empty() ? cf_.UserEmail() : email;
  }

 private:
  // Declared before cf_ so that it is built first and destroyed last, since the callback held by
  // cf_ writes to it.
  QNConfig qn_;
  CFConfigStore cf_;
};

}  // namespace

std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler err_handler) {
  std::string cf_path = config_helpers::CFConfigFilePath();
  std::string qn_path = config_helpers::ConfigFilePath();
  // The Cloud Foundry persistor comes first. Both arguments have the same type, so swapping them
  // would compile and exchange the two files.
  return NewCoreConfigFromPersistor(NewDiskPersistor(cf_path, kCFConfigMaxBytes),
                                    NewDiskPersistor(qn_path, kHostConfigMaxBytes),
                                    std::move(err_handler));
}

// Accepts ready-made persistors, so the same store can run over something other than the two
// default disk files.
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cf_persistor,
                                                       std::shared_ptr<Persistor> qn_persistor,
                                                       ErrorHandler err_handler) {
  return std::make_shared<repository>(std::move(cf_persistor), std::move(qn_persistor),
                                      std::move(err_handler));
}

}  // namespace host_kit::quenlo::configuration::core_config
