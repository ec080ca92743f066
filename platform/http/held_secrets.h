#pragma once

// Internal to platform/http: the secrets a client holds so that no text the transport gives back
// (an error, a trace line, libcurl's own words) shows them.

#include <array>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/redact/redact.h"

namespace platform::http::internal {

// The proxy variables libcurl reads, in the order it looks at them.
inline constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy", "ALL_PROXY"};

// The password of a proxy setting ("[scheme://]user:password@host[:port]"): after an optional
// scheme, the user information runs to the last '@', the password from its first ':' on. Nullopt
// when the setting names none (or an empty one).
std::optional<std::string> ProxyPassword(std::string_view setting);

// What one client holds: the password of its basic credentials with their encoded form, and the
// passwords of the proxy settings in the environment (as written and percent-decoded), read when
// the client is made and again when the environment changed. Thread-safe.
class HeldSecrets {
 public:
  explicit HeldSecrets(const ClientOptions& options);
  HeldSecrets(const HeldSecrets&) = delete;
  HeldSecrets& operator=(const HeldSecrets&) = delete;

  // Reads the proxy variables again; holds their passwords when they changed.
  void Refresh();

 private:
  // The proxy variables' values, in the order of kProxyVariables.
  using Settings = std::array<std::optional<std::string>, std::size(kProxyVariables)>;

  const bool proxies_;  // the client takes its proxies from the environment
  redact::Secrets basic_;
  std::mutex mu_;
  // The proxy variables as last read, for telling a change; before the first read none is set,
  // which holds no password, as proxy_passwords_ starts.
  Settings settings_;
  redact::Secrets proxy_passwords_;
};

}  // namespace platform::http::internal
