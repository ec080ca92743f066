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
#include "platform/http/proxy.h"
#include "platform/redact/redact.h"

namespace platform::http::internal {

// What one client holds, in every form it travels in: the password of its basic credentials with
// their encoded form; the user information of the proxy settings in the environment (see
// UserInfoSecrets), read when the client is made and again when the environment changed; and the
// user information of every URL the client was asked to send to, from the first request to it on;
// and the credentials libcurl sends of the user information of each hop's URL and of its proxy, as
// the transport hands them to libcurl. Thread-safe.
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

  // Holds what libcurl sends of a user name and password as basic credentials (the password and
  // the encoded "user:password", see redact::Secrets::HoldBasic) and the password as its URL
  // writes it, while this object lives.
  void HoldCredentials(std::string_view user, std::string_view password,
                       std::string_view written_password = {});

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
  // The credentials held by HoldCredentials, each once.
  std::set<std::string, std::less<>> credential_keys_;
};

}  // namespace platform::http::internal
