#include "platform/http/hop.h"

#include <optional>

namespace platform::http::internal {

void Route(const ClientOptions& options, ClientSecrets& secrets, Hop& hop) {
  if (!hop.parsed_url) hop.parsed_url = ParseRequestURL(hop.url);
  hop.proxy = DecideProxy(hop.parsed_url.get(), options.proxy_from_environment);
  secrets.HoldUserInfo(hop.url);
  if (hop.proxy.proxy) secrets.HoldUserInfo(hop.proxy.proxy->setting);
  if (hop.proxy.unusable_setting) secrets.HoldUserInfo(*hop.proxy.unusable_setting);
  if (hop.parsed_url) {
    if (std::optional<Credentials> c = CredentialsOf(hop.parsed_url.get())) {
      secrets.HoldCredentials(c->user, c->password, c->written_password);
    }
  }
  if (hop.proxy.proxy && (hop.proxy.proxy->user || hop.proxy.proxy->password)) {
    secrets.HoldCredentials(hop.proxy.proxy->user.value_or(""),
                            hop.proxy.proxy->password.value_or(""));
  }
}

}  // namespace platform::http::internal
