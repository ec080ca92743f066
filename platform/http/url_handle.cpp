#include "platform/http/url_handle.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "platform/text/text.h"

namespace platform::http::internal {
namespace {

// Scheme and port in the form CURLU gives them (the scheme in lower case, the port in digits,
// the scheme's default when the URL names none); the host as written, an IPv6 address without its
// zone id, which stands apart (empty for none).
struct Origin {
  std::string scheme;
  std::string host;
  std::string zone;
  std::string port;
};

std::optional<Origin> OriginOf(const std::string& url) {
  UrlHandle u = ParseURL(url);
  if (u == nullptr) return std::nullopt;
  auto scheme = URLPart(u.get(), CURLUPART_SCHEME);
  auto host = URLPart(u.get(), CURLUPART_HOST);
  auto port = URLPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, URLPart(u.get(), CURLUPART_ZONEID).value_or(""), *port};
}

}  // namespace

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

size_t SchemeLength(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return 0;
  }
  return colon;
}

std::optional<std::string> Resolve(const std::string& base, const std::string& location) {
  // An empty reference, or one of a fragment alone, is the base itself; a fragment is not sent.
  if (location.find_first_not_of(" \t") == std::string::npos ||
      location[location.find_first_not_of(" \t")] == '#') {
    UrlHandle own = ParseURL(base, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (own == nullptr) return std::nullopt;
    curl_url_set(own.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return URLPart(own.get(), CURLUPART_URL);
  }
  UrlHandle u = ParseURL(base, CURLU_NON_SUPPORT_SCHEME);
  if (u == nullptr || curl_url_set(u.get(), CURLUPART_URL, location.c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return URLPart(u.get(), CURLUPART_URL);
}

bool CredentialsMayFollow(const std::string& from_url, const std::string& to_url) {
  std::optional<Origin> from = OriginOf(from_url);
  std::optional<Origin> to = OriginOf(to_url);
  if (!from || !to || !text::EqualFold(from->host, to->host) || from->zone != to->zone) {
    return false;
  }
  if (from->scheme == to->scheme) return from->port == to->port;
  return from->scheme == "http" && from->port == "80" && to->scheme == "https" && to->port == "443";
}

bool IsSensitiveHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Authorization", "Proxy-Authorization",
                                                "Www-Authenticate", "Cookie", "Cookie2"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [name](std::string_view s) { return text::EqualFold(name, s); });
}

std::string WithoutUserInfo(const std::string& url) {
  UrlHandle u = ParseURL(url);
  if (u == nullptr ||
      (!URLPart(u.get(), CURLUPART_USER) && !URLPart(u.get(), CURLUPART_PASSWORD))) {
    return url;
  }
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  return URLPart(u.get(), CURLUPART_URL).value_or(url);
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
