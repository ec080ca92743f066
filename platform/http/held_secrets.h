#pragma once

// Internal to platform/http: the secrets a client holds so that no text the transport gives back
// (an error, a trace line, libcurl's own words) or a peer quotes shows them.

#include <array>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/redact/redact.h"

namespace platform::http::internal {

// The proxy variables libcurl reads, in the order it looks at them.
inline constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy", "ALL_PROXY"};

// What one client holds, in every form it travels in: the password of its basic credentials with
// their encoded form; the user information of the proxy settings in the environment (see
// UserInfoSecrets), read when the client is made and again when the environment changed; and the
// user information of every URL the client was asked to send to, from the first request to it on.
// Thread-safe.
class ClientSecrets {
 public:
  explicit ClientSecrets(const ClientOptions& options);
  ClientSecrets(const ClientSecrets&) = delete;
  ClientSecrets& operator=(const ClientSecrets&) = delete;

  // Reads the proxy variables again; holds the secrets of their user information when they
  // changed.
  void Refresh();

  // Holds the secrets of url's user information (UserInfoSecrets) while this object lives.
  void HoldUserInfo(std::string_view url);

 private:
  // The proxy variables' values, in the order of kProxyVariables.
  using Settings = std::array<std::optional<std::string>, std::size(kProxyVariables)>;

  const bool proxies_;  // the client takes its proxies from the environment
  redact::Secrets basic_secrets_;
  std::mutex mu_;
  // The proxy variables as last read, for telling a change; before the first read none is set,
  // which holds no secret, as proxy_secrets_ starts.
  Settings settings_;
  redact::Secrets proxy_secrets_;
  // The texts url_secrets_ holds, each once: a client sends to few URLs, mostly one.
  std::set<std::string, std::less<>> url_texts_;
  redact::Secrets url_secrets_;
};

}  // namespace platform::http::internal
