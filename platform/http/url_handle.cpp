#include "platform/http/url_handle.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace platform::http::internal {

UrlHandle ParseURL(const std::string& url, unsigned flags) {
  UrlHandle u(curl_url());
  if (u == nullptr || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
    return nullptr;
  }
  return u;
}

SharedURL ParseRequestURL(const std::string& url) {
  UrlHandle u = ParseURL(url, kRequestURLFlags);
  return SharedURL(u.release(), UrlDeleter());
}

std::optional<Credentials> CredentialsOf(CURLU* u) {
  std::optional<std::string> user = URLPart(u, CURLUPART_USER, CURLU_URLDECODE);
  std::optional<std::string> password = URLPart(u, CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (!user && !password) return std::nullopt;
  return Credentials{user.value_or(""), password.value_or(""),
                     URLPart(u, CURLUPART_PASSWORD).value_or("")};
}

std::optional<std::string> URLPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* p = nullptr;
  std::optional<std::string> out;
  if (curl_url_get(u, part, &p, flags) == CURLUE_OK && p != nullptr) out = p;
  curl_free(p);
  return out;
}

std::optional<UserInfo> UserInfoOf(const std::string& url) {
  // The flags libcurl reads a proxy setting with; a request's URL reads the same user information.
  UrlHandle u = ParseURL(url, kProxyURLFlags);
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> password = URLPart(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (!password) return std::nullopt;
  return UserInfo{URLPart(u.get(), CURLUPART_USER, CURLU_URLDECODE).value_or(""),
                  std::move(*password)};
}

}  // namespace platform::http::internal
