#pragma once

// Internal to platform/http: the secrets a client holds so that no text the transport gives back
// (an error, a trace line, libcurl's own words) or a peer quotes shows them.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/redact/redact.h"

namespace platform::http::internal {

// What one client holds, in every form it travels in: its basic credentials (the password and
// the value HTTP Basic authentication sends of them); and, from the first request that the
// transport routed through them on, the user information of each hop's URL and of the proxy
// setting chosen for it or handed to libcurl as unusable (see ReadUserInfoSecrets), with the
// credentials libcurl sends of the user information of both, as the transport hands them to
// libcurl. Thread-safe.
class ClientSecrets {
 public:
  explicit ClientSecrets(const ClientOptions& options);
  ClientSecrets(const ClientSecrets&) = delete;
  ClientSecrets& operator=(const ClientSecrets&) = delete;

  // Holds the secrets of the user information of url (a request's URL or a proxy setting, as
  // ReadUserInfoSecrets reads it) while this object lives.
  void HoldUserInfo(std::string_view url);

  // Holds what libcurl sends of a user name and password as basic credentials (the password and
  // the encoded "user:password", see redact::Secrets::HoldBasic) and the password as its URL
  // writes it, while this object lives.
  void HoldCredentials(std::string_view user, std::string_view password,
                       std::string_view written_password = {});

 private:
  // Holds user and password (HoldBasic) and written_password once; mu_ is held.
  void HoldCredentialsLocked(std::string_view user, std::string_view password,
                             std::string_view written_password);

  redact::Secrets basic_secrets_;
  std::mutex mu_;
  // The passwords url_secrets_ holds, each once: a client sends to few URLs, mostly one.
  std::set<std::string, std::less<>> url_texts_;
  redact::Secrets url_secrets_;
  // The credentials held by HoldCredentials, each once.
  std::set<std::string, std::less<>> credential_keys_;
};

}  // namespace platform::http::internal
