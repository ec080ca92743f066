#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/redact/redact.h"

namespace platform::http {

// The Authorization value of HTTP Basic authentication: "Basic " and the base64 of
// "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

// The base64 of "user:password", as basic authentication writes it after "Basic ".
std::string EncodedBasicCredentials(std::string_view user, std::string_view password);

// What stands for the password of a URL's user information, for a holder of secrets
// (platform::redact::Secrets). A text that starts with no scheme and slashes is read as an http
// URL, as libcurl reads a proxy setting (platform::url::SplitSetting). Empty when the URL names no
// password.
struct UserInfoSecrets {
  // The password as the URL splitter, and the masker with it, reads it, and percent-decoded, as a
  // text may quote the URL.
  std::vector<std::string> passwords;
  // Where libcurl reads user information from the URL, the user name and password it reads, of
  // which it sends basic credentials (in the Authorization or Proxy-Authorization header).
  std::optional<BasicAuth> basic;
};
UserInfoSecrets ReadUserInfoSecrets(std::string_view url);

// Holds in secrets what ReadUserInfoSecrets reads of url: each password, and the basic
// credentials libcurl sends through platform::redact::Secrets::HoldBasic.
void HoldUserInfo(std::string_view url, redact::Secrets& secrets);

}  // namespace platform::http
