/*
 * Answers host queries from public fields that a test sets directly, so a changed field shows at
 * the next call. Queries without a field give empty, zero or false, which by default looks like a
 * logged-out host with nothing targeted. Fields aren't tied together: a token that refresh returns
 * goes to the caller and leaves iamToken as it was. The counters are plain ints without a lock, so
 * calls from several threads need outside synchronization.
 */
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "host-kit/plugin/plugin_context.h"

namespace test_support {

// A plug-in context whose answers are plain fields, for tests of code that reads the host's
// settings. RefreshIAMToken answers through refresh (an error "no refresh" when unset) and
// counts its calls; reads of the token are counted too. The Cloud Foundry view and the plug-in
// configuration are not available.
class FakePluginContext : public host_kit::plugin::PluginContext {
 public:
  bool loggedIn = false;
  std::string iamToken;
  std::string trace;
  bool sslDisabled = false;
  std::string regionName;
  std::string locale;
  std::function<platform::error::Outcome<std::string>()> refresh;
  int refreshCalls = 0;
  int iamTokenReads = 0;

  std::string APIEndpoint() override { return {}; }
  // A reference must refer to some object and there is none here, so a call ends the whole test
  // process.
  host_kit::plugin::CFContext& CF() override { std::abort(); }
  std::string XolnEnvID() override { return {}; }
  std::string CLIName() override { return {}; }
  std::string CloudName() override { return {}; }
  std::string CloudType() override { return {}; }
  std::string ColorEnabled() override { return {}; }
  std::string CommandNamespace() override { return {}; }
  std::string ConsoleEndpoint() override { return {}; }
  host_kit::plugin::core_config::Account CurrentAccount() override { return {}; }
  host_kit::plugin::core_config::Region CurrentRegion() override {
    host_kit::plugin::core_config::Region region;
    region.Name = regionName;
    return region;
  }
  host_kit::plugin::core_config::ResourceGroup CurrentResourceGroup() override { return {}; }
  int64_t HTTPTimeout() override { return 0; }
  bool HasAPIEndpoint() override { return false; }
  bool HasTargetedAccount() override { return false; }
  bool HasTargetedCF() override { return false; }
  bool HasTargetedXoln() override { return false; }
  bool HasTargetedPublicCF() override { return false; }
  // Derived from regionName, so it agrees with CurrentRegion: "" gives false, and "north" gives
  // true and a region whose Name is "north".
  bool HasTargetedRegion() override { return !regionName.empty(); }
  bool HasTargetedResourceGroup() override { return false; }
  std::string IAMEndpoint() override { return {}; }
  std::string IAMRefreshToken() override { return {}; }
  std::string IAMToken() override {
    ++iamTokenReads;
    return iamToken;
  }
  std::string TazqAccountID() override { return {}; }
  bool IsLoggedIn() override { return loggedIn; }
  bool IsLoggedInWithServiceID() override { return false; }
  bool IsSSLDisabled() override { return sslDisabled; }
  std::string Locale() override { return locale; }
  host_kit::plugin::PluginConfig& PluginConfig() override { std::abort(); }
  std::string PluginDirectory() override { return {}; }
  platform::error::Outcome<std::string> RefreshIAMToken() override {
    // Counted before refresh is tested, so a call that ends in "no refresh" counts too.
    ++refreshCalls;
    // Calling an empty std::function would throw std::bad_function_call; this turns it into an
    // ordinary error outcome.
    if (!refresh) return {std::string(), platform::error::Error("no refresh")};
    return refresh();
  }
  std::string Trace() override { return trace; }
  std::string UserEmail() override { return {}; }
  bool VersionCheckEnabled() override { return false; }
};

}  // namespace test_support
