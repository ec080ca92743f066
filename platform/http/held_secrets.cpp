#include "platform/http/held_secrets.h"

#include <cstdlib>

#include "platform/http/authorization.h"
#include "platform/http/origin.h"
#include "platform/text/text.h"

namespace platform::http::internal {

std::optional<std::string> ProxyPassword(std::string_view setting) {
  const size_t scheme = SchemeLength(setting);
  if (scheme > 0 && setting.substr(scheme, 3) == "://") setting.remove_prefix(scheme + 3);
  size_t at = setting.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user_info = setting.substr(0, at);
  size_t colon = user_info.find(':');
  if (colon == std::string_view::npos || colon + 1 == user_info.size()) return std::nullopt;
  return std::string(user_info.substr(colon + 1));
}

HeldSecrets::HeldSecrets(const ClientOptions& options) : proxies_(options.proxy_from_environment) {
  if (options.basic_auth) {
    const BasicAuth& b = options.basic_auth.value();
    basic_.Reset({b.password, EncodedBasicCredentials(b.username, b.password)});
  }
  Refresh();
}

void HeldSecrets::Refresh() {
  if (!proxies_) return;
  Settings settings;
  for (size_t i = 0; i < settings.size(); ++i) {
    if (const char* value = std::getenv(kProxyVariables[i])) settings[i] = value;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (settings == settings_) return;
  // The new passwords are held before the old ones are let go, so that none is ever unheld
  // while it stays in the environment.
  redact::Secrets next;
  for (const std::optional<std::string>& value : settings) {
    if (!value) continue;
    if (std::optional<std::string> password = ProxyPassword(*value)) {
      next.Hold(*password);
      next.Hold(text::PercentDecoded(*password));
    }
  }
  proxy_passwords_ = std::move(next);
  settings_ = std::move(settings);
}

}  // namespace platform::http::internal
