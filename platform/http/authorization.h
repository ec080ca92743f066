#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// The Authorization value of HTTP Basic authentication: "Basic " and the base64 of
// "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

// The base64 of "user:password", as basic authentication writes it after "Basic ".
std::string EncodedBasicCredentials(std::string_view user, std::string_view password);

// The texts that stand for the password of a URL's user information, for a holder of secrets
// (platform::redact::Secrets): the password as the URL splitter, and the masker with it, reads it
// (platform::url::SplitSetting: a text that starts with no scheme and slashes is read as an http
// URL, as libcurl reads a proxy setting) and percent-decoded, as a text may quote the URL; and,
// where libcurl reads user information from the URL, the password it reads and the encoded basic
// credentials it sends of them (in the Authorization or Proxy-Authorization header). Empty when
// the URL names no password.
std::vector<std::string> UserInfoSecrets(std::string_view url);

}  // namespace platform::http
