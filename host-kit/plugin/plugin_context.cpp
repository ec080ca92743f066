/*
 * Gives a plug-in its view of the host: settings, login state, tokens, and its own configuration
 * file. Most calls go straight to the shared configuration store, and the Cloud Foundry part goes
 * through a wrapper over the same store. Tokens read through either one pass through a single
 * TokenSecrets, which registers them for masking before they are handed out. The two refresh
 * methods follow one order: hold the old tokens, ask the server, hold the reply, check it, and
 * only then store it. A failure at an earlier step leaves the stored tokens unchanged.
 */
#include "host-kit/plugin/plugin_context.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "host-kit/quenlo/authentication/iam/iam.h"
#include "host-kit/quenlo/authentication/token_client.h"
#include "host-kit/quenlo/authentication/uaa/uaa.h"
#include "host-kit/quenlo/configuration/config_helpers/config_helpers.h"
#include "host-kit/quenlo/env.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace host_kit::plugin {

using platform::error::Error;
using platform::error::Outcome;
namespace iam = host_kit::quenlo::authentication::iam;
namespace uaa = host_kit::quenlo::authentication::uaa;

namespace {

// Returns views into s, so the text behind s must outlive the result. There is at least one part,
// even for empty input, and neighbouring dots give an empty part: "1..2" becomes "1", "" and "2".
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Reads part i as a decimal number. A part that is absent, empty, too large for 64 bits or not
// wholly numeric counts as 0, so version comparison can't fail.
int64_t PartNumber(const std::vector<std::string_view>& parts, size_t i) {
  if (i >= parts.size()) return 0;
  std::string_view part = parts[i];
  // std::from_chars doesn't accept a leading plus sign, so it is dropped first.
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  int64_t n = 0;
  auto result = std::from_chars(part.data(), part.data() + part.size(), n);
  // std::from_chars succeeds on a numeric prefix, so the end pointer is checked too. Without that
  // "1-beta" would read as 1; here it is 0.
  if (result.ec != std::errc() || result.ptr != part.data() + part.size() || part.empty()) {
    return 0;
  }
  return n;
}

bool HoldsControlCharacter(std::string_view text) {
  // The bytes are taken as unsigned because a signed char holds 0x80 and above as negative
  // numbers. Those would be below 0x20, and UTF-8 text would be taken for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A refreshed token goes into the host's configuration and from there into Authorization headers;
// one holding a control character (CR, LF, NUL, ...) could not be sent, so the reply is refused
// before anything is stored. The text names the part but never shows the token.
Error CheckRefreshedTokens(std::string_view refresh, std::string_view token_type,
                           std::string_view access_token, std::string_view refresh_token) {
  const std::pair<std::string_view, std::string_view> kParts[] = {
      {"token type", token_type}, {"access token", access_token}, {"refresh token", refresh_token}};
  for (const auto& [what, value] : kParts) {
    // The first part at fault is the one named, in the order of the table. An empty value passes,
    // which lets callers give "" for a refresh token that won't be stored.
    if (!HoldsControlCharacter(value)) continue;
    return Error(fmt::format(
        "{} refused: the {} of the reply holds a control character; no token was stored", refresh,
        what));
  }
  return Error();
}

// The refresh token of a reply that is to replace the stored one; null when the reply holds none
// (missing, empty or only blanks), so that the stored refresh token, and with it the user's login,
// is kept. The token clients already refuse a reply without an access token.
const std::string* RefreshTokenToStore(const std::string& received) {
  // The result points at the caller's own string, so received must stay alive and unchanged while
  // the pointer is in use.
  return platform::text::IsBlankToken(received) ? nullptr : &received;
}

// The host's tokens that the context has read or received: held as secrets, so that no output
// shows them whatever text carries them, for as long as the context lives. A stored token
// "<type> <token>" is held whole and without its type.
class TokenSecrets {
 public:
  // Holds token and gives it back.
  std::string Hold(std::string token) {
    // The context and its Cloud Foundry wrapper share this object, so the lock covers the
    // duplicate check and the registration together.
    std::lock_guard<std::mutex> lock(mu_);
    // A run of blanks is no token: held, it would mask every such run in every output.
    if (platform::text::IsBlankToken(token) || !seen_.insert(token).second) return token;
    // Reached once for each distinct token, since seen_ turns repeats away. Reading the same token
    // many times therefore doesn't make the list of secrets grow.
    quenlo::authentication::HoldTypedToken(token, secrets_);
    return token;
  }

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
  platform::redact::Secrets secrets_;
};

// The Cloud Foundry side of the context. It keeps only references, so the configuration and the
// TokenSecrets passed in must outlive it; pluginContext ensures this by the order of its members.
class cfConfigWrapper : public CFContext {
 public:
  cfConfigWrapper(core_config::CFConfig& cf, TokenSecrets& tokens) : CFConfig(cf), tokens(tokens) {}

  std::string APIEndpoint() override { return CFConfig.APIEndpoint(); }
  std::string APIVersion() override { return CFConfig.APIVersion(); }
  core_config::OrganizationFields CurrentOrganization() override {
    return CFConfig.CurrentOrganization();
  }
  core_config::SpaceFields CurrentSpace() override { return CFConfig.CurrentSpace(); }
  std::string DopplerEndpoint() override { return CFConfig.DopplerEndpoint(); }
  bool HasAPIEndpoint() override { return CFConfig.HasAPIEndpoint(); }
  bool HasTargetedOrganization() override { return CFConfig.HasTargetedOrganization(); }
  bool HasTargetedSpace() override { return CFConfig.HasTargetedSpace(); }
  bool IsLoggedIn() override { return CFConfig.IsLoggedIn(); }
  std::string UAAEndpoint() override { return CFConfig.UAAEndpoint(); }
  // Reading a token is also what registers it for masking, so token reads in this class should go
  // through Hold and not straight from the configuration.
  std::string UAARefreshToken() override { return tokens.Hold(CFConfig.UAARefreshToken()); }
  std::string UAAToken() override { return tokens.Hold(CFConfig.UAAToken()); }
  std::string UserEmail() override { return CFConfig.UserEmail(); }
  std::string UserGUID() override { return CFConfig.UserGUID(); }
  std::string Username() override { return CFConfig.Username(); }

  // Trades the stored refresh token for a new access token, stores it and returns it as "<type>
  // <token>". On failure nothing is stored and the error is returned.
  Outcome<std::string> RefreshUAAToken() override {
    if (!CFConfig.HasAPIEndpoint()) {
      return platform::error::Fail<std::string>(Error("CloudFoundry API endpoint is not set"));
    }
    auto client = uaa::NewClient(uaa::Config{CFConfig.AuthenticationEndpoint(), "cf", ""},
                                 common::rest::NewClient());
    // The old access token isn't needed for the request. It is held so that output during the
    // exchange can't show it; the refresh token is held by its getter on the next line.
    tokens.Hold(CFConfig.UAAToken());
    auto token = client->GetToken(uaa::RefreshTokenRequest(UAARefreshToken()));
    if (!token.ok()) return platform::error::Fail<std::string>(token.error);
    // The reply is held before it is checked, so even a token that is about to be refused is
    // masked from here on.
    tokens.Hold(token.value.AccessToken);
    tokens.Hold(token.value.RefreshToken);
    const std::string* refresh_token = RefreshTokenToStore(token.value.RefreshToken);
    // Both values are checked before either is stored, so a bad refresh token can't leave a new
    // access token beside the old refresh token.
    if (Error err =
            CheckRefreshedTokens("UAA token refresh", token.value.TokenType,
                                 token.value.AccessToken, refresh_token ? *refresh_token : "")) {
      return platform::error::Fail<std::string>(err);
    }
    // With type "bearer" and token "abc" the stored text is "bearer abc". This joined form is held
    // as well.
    std::string text = tokens.Hold(token.value.TokenType + " " + token.value.AccessToken);
    CFConfig.SetUAAToken(text);
    // Skipped when the reply has no usable refresh token; the stored one then stays for the next
    // refresh.
    if (refresh_token) CFConfig.SetUAARefreshToken(*refresh_token);
    return platform::error::Ok(std::move(text));
  }

 private:
  core_config::CFConfig& CFConfig;
  TokenSecrets& tokens;
};

// The context handed to a plug-in. It shares ownership of the store and owns the token register,
// the Cloud Foundry wrapper and the plug-in's configuration.
class pluginContext : public PluginContext {
 public:
  // Members are initialised in the order of their declaration, not of this list. The store must
  // come before cfConfig, which is built from it, and pluginPath must come last, because
  // plugin_path is moved into it after the configuration path was made from it. The configuration
  // file itself isn't read here.
  pluginContext(std::string plugin_path, std::shared_ptr<core_config::ReadWriter> store)
      : ReadWriter(std::move(store)),
        cfConfig(ReadWriter->CFConfig(), tokens),
        pluginConfig(NewPluginConfigPersistor(
            quenlo::configuration::config_helpers::JoinPath(plugin_path, "config.json"))),
        pluginPath(std::move(plugin_path)) {}

  std::string APIEndpoint() override {
    // A store written by version 0.1.1 or later has its own API endpoint; for older ones the Cloud
    // Foundry endpoint is used. "0.1.0" compares as -1 and takes the second path, as does an empty
    // version, which counts as 0.
    if (compareVersion(ReadWriter->SDKVersion(), "0.1.1") >= 0) return ReadWriter->APIEndpoint();
    return ReadWriter->CFConfig().APIEndpoint();
  }
  CFContext& CF() override { return cfConfig; }
  std::string XolnEnvID() override { return ReadWriter->XolnEnvID(); }
  std::string CLIName() override { return quenlo::EnvCLIName.Get(); }
  std::string CloudName() override { return ReadWriter->CloudName(); }
  std::string CloudType() override { return ReadWriter->CloudType(); }
  // A non-empty environment value wins over the stored setting; an empty one counts as not set.
  std::string ColorEnabled() override {
    std::string stored = ReadWriter->ColorEnabled();
    std::string env = quenlo::EnvColor.Get();
    return env.empty() ? stored : env;
  }
  std::string CommandNamespace() override { return quenlo::EnvPluginNamespace.Get(); }
  std::string ConsoleEndpoint() override { return ReadWriter->ConsoleEndpoint(); }
  core_config::Account CurrentAccount() override { return ReadWriter->CurrentAccount(); }
  core_config::Region CurrentRegion() override { return ReadWriter->CurrentRegion(); }
  core_config::ResourceGroup CurrentResourceGroup() override {
    return ReadWriter->CurrentResourceGroup();
  }
  int64_t HTTPTimeout() override { return ReadWriter->HTTPTimeout(); }
  // Asks this class's own APIEndpoint, so the answer follows the same choice by version.
  bool HasAPIEndpoint() override { return !APIEndpoint().empty(); }
  bool HasTargetedAccount() override { return ReadWriter->HasTargetedAccount(); }
  bool HasTargetedCF() override { return ReadWriter->HasTargetedCF(); }
  bool HasTargetedXoln() override { return ReadWriter->HasTargetedXoln(); }
  bool HasTargetedPublicCF() override { return ReadWriter->HasTargetedPublicCF(); }
  bool HasTargetedRegion() override { return ReadWriter->HasTargetedRegion(); }
  bool HasTargetedResourceGroup() override { return ReadWriter->HasTargetedResourceGroup(); }
  std::string IAMEndpoint() override { return ReadWriter->IAMEndpoint(); }
  std::string IAMRefreshToken() override { return tokens.Hold(ReadWriter->IAMRefreshToken()); }
  std::string IAMToken() override { return tokens.Hold(ReadWriter->IAMToken()); }
  std::string TazqAccountID() override { return ReadWriter->TazqAccountID(); }
  bool IsLoggedIn() override { return ReadWriter->IsLoggedIn(); }
  bool IsLoggedInWithServiceID() override { return ReadWriter->IsLoggedInWithServiceID(); }
  bool IsSSLDisabled() override { return ReadWriter->IsSSLDisabled(); }
  std::string Locale() override { return ReadWriter->Locale(); }
  // The return type needs its namespace, because inside this class the plain name PluginConfig
  // means this method.
  plugin::PluginConfig& PluginConfig() override { return pluginConfig; }
  std::string PluginDirectory() override { return pluginPath; }
  std::string Trace() override {
    std::string stored = ReadWriter->Trace();
    std::string env = quenlo::EnvTrace.Get();
    return env.empty() ? stored : env;
  }
  std::string UserEmail() override { return ReadWriter->UserEmail(); }
  // The store keeps the opposite sense, "disabled", so the value is inverted.
  bool VersionCheckEnabled() override { return !ReadWriter->CheckCLIVersionDisabled(); }

  // The IAM counterpart of RefreshUAAToken, with the same order of steps and the same promise that
  // a failure stores nothing.
  Outcome<std::string> RefreshIAMToken() override {
    const char* from_env = std::getenv("IAM_ENDPOINT");
    std::string endpoint = from_env != nullptr ? from_env : "";
    // IAM_ENDPOINT takes precedence over the stored endpoint. When it is set but empty, the stored
    // one is used.
    if (endpoint.empty()) endpoint = ReadWriter->IAMEndpoint();
    if (endpoint.empty()) {
      return platform::error::Fail<std::string>(Error("IAM endpoint is not set"));
    }
    auto client = iam::NewClient(iam::DefaultConfig(endpoint), common::rest::NewClient());
    tokens.Hold(ReadWriter->IAMToken());
    auto token = client->GetToken(iam::RefreshTokenRequest(IAMRefreshToken()));
    if (!token.ok()) return platform::error::Fail<std::string>(token.error);
    // The reply can carry tokens for other services too. They are held for masking along with the
    // IAM ones, but only the IAM access and refresh tokens are stored below.
    for (const std::string* received :
         {&token.value.AccessToken, &token.value.RefreshToken, &token.value.UAAToken,
          &token.value.UAARefreshToken, &token.value.TazqToken}) {
      tokens.Hold(*received);
    }
    const std::string* refresh_token = RefreshTokenToStore(token.value.RefreshToken);
    // As in the UAA refresh, this must stay ahead of both setters so that the two tokens are
    // replaced together or not at all.
    if (Error err =
            CheckRefreshedTokens("IAM token refresh", token.value.TokenType,
                                 token.value.AccessToken, refresh_token ? *refresh_token : "")) {
      return platform::error::Fail<std::string>(err);
    }
    std::string text = tokens.Hold(token.value.TokenType + " " + token.value.AccessToken);
    ReadWriter->SetIAMToken(text);
    if (refresh_token) ReadWriter->SetIAMRefreshToken(*refresh_token);
    return platform::error::Ok(std::move(text));
  }

 private:
  // Declared first and so destroyed last: cfConfig keeps a reference to the configuration obtained
  // from this store.
  std::shared_ptr<core_config::ReadWriter> ReadWriter;
  TokenSecrets tokens;  // before cfConfig, which holds a reference to it
  cfConfigWrapper cfConfig;
  plugin::pluginConfig pluginConfig;
  std::string pluginPath;
};

}  // namespace

// Compares part by part as numbers and returns 1, -1 or 0. So "0.10.0" is above "0.9.9", where
// comparing as text would say the opposite. The shorter version is filled up with zeros, which
// makes "1.2" equal to "1.2.0".
int compareVersion(std::string_view a, std::string_view b) {
  std::vector<std::string_view> left = SplitDots(a), right = SplitDots(b);
  size_t count = std::max(left.size(), right.size());
  for (size_t i = 0; i < count; ++i) {
    int64_t x = PartNumber(left, i), y = PartNumber(right, i);
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

// The store must not be null, since the constructor calls it at once. The context shares its
// ownership, so the caller may drop its own pointer afterwards.
std::shared_ptr<PluginContext> createPluginContext(std::string plugin_path,
                                                   std::shared_ptr<core_config::ReadWriter> store) {
  return std::make_shared<pluginContext>(std::move(plugin_path), std::move(store));
}

}  // namespace host_kit::plugin
