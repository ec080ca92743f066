#include "platform/http/held_secrets.h"

#include <cstdlib>
#include <vector>

#include "platform/http/authorization.h"

namespace platform::http::internal {

ClientSecrets::ClientSecrets(const ClientOptions& options)
    : proxies_(options.proxy_from_environment) {
  if (options.basic_auth) {
    const BasicAuth& b = options.basic_auth.value();
    basic_secrets_.Reset({b.password, EncodedBasicCredentials(b.username, b.password)});
  }
  Refresh();
}

void ClientSecrets::Refresh() {
  if (!proxies_) return;
  Settings settings;
  for (size_t i = 0; i < settings.size(); ++i) {
    if (const char* value = std::getenv(kProxyVariables[i])) settings[i] = value;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (settings == settings_) return;
  // The new secrets are held before the old ones are let go, so that none is ever unheld while it
  // stays in the environment.
  redact::Secrets next;
  for (const std::optional<std::string>& value : settings) {
    if (!value) continue;
    for (const std::string& secret : UserInfoSecrets(*value)) next.Hold(secret);
  }
  proxy_secrets_ = std::move(next);
  settings_ = std::move(settings);
}

void ClientSecrets::HoldUserInfo(std::string_view url) {
  const std::vector<std::string> secrets = UserInfoSecrets(url);
  if (secrets.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& secret : secrets) {
    if (url_texts_.insert(secret).second) url_secrets_.Hold(secret);
  }
}

void ClientSecrets::HoldCredentials(std::string_view user, std::string_view password,
                                    std::string_view written_password) {
  std::string key;
  key.append(user).push_back('\0');
  key.append(password).push_back('\0');
  key.append(written_password);
  std::lock_guard<std::mutex> lock(mu_);
  if (!credential_keys_.insert(std::move(key)).second) return;
  url_secrets_.HoldBasic(user, password);
  if (written_password != password) url_secrets_.Hold(written_password);
}

}  // namespace platform::http::internal
