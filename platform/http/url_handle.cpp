#include "platform/http/url_handle.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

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

std::optional<Origin> OriginOf(CURLU* u) {
  if (u == nullptr) return std::nullopt;
  auto scheme = URLPart(u, CURLUPART_SCHEME);
  auto host = URLPart(u, CURLUPART_HOST);
  auto port = URLPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, URLPart(u, CURLUPART_ZONEID).value_or(""), *port};
}

// The host compared without case, the zone id (which names the interface) as it is.
bool SameHost(const Origin& a, const Origin& b) {
  return text::EqualFold(a.host, b.host) && a.zone == b.zone;
}

bool SameOrigin(const Origin& a, const Origin& b) {
  return SameHost(a, b) && a.scheme == b.scheme && a.port == b.port;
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

std::optional<UserInfo> UserInfoOf(const std::string& url) {
  // The flags libcurl reads a proxy setting with; a request's URL reads the same user information.
  UrlHandle u = ParseURL(url, kProxyURLFlags);
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> password = URLPart(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (!password) return std::nullopt;
  return UserInfo{URLPart(u.get(), CURLUPART_USER, CURLU_URLDECODE).value_or(""),
                  std::move(*password)};
}

UrlHandle Resolve(CURLU* base, const std::string& location) {
  if (base == nullptr) return nullptr;
  UrlHandle u(curl_url_dup(base));
  if (u == nullptr) return nullptr;
  // A reference of a fragment alone is the base itself.
  if (const size_t first = location.find_first_not_of(" \t");
      first != std::string::npos && location[first] == '#') {
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return u;
  }
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return nullptr;
  }
  return u;
}

bool CredentialsMayFollow(CURLU* from_url, CURLU* to_url) {
  std::optional<Origin> from = OriginOf(from_url);
  std::optional<Origin> to = OriginOf(to_url);
  if (!from || !to) return false;
  if (SameOrigin(*from, *to)) return true;
  return SameHost(*from, *to) && from->scheme == "http" && from->port == "80" &&
         to->scheme == "https" && to->port == "443";
}

bool SameTarget(CURLU* a, CURLU* b) {
  std::optional<Origin> from = OriginOf(a);
  std::optional<Origin> to = OriginOf(b);
  return from && to && SameOrigin(*from, *to) &&
         URLPart(a, CURLUPART_PATH) == URLPart(b, CURLUPART_PATH) &&
         URLPart(a, CURLUPART_QUERY) == URLPart(b, CURLUPART_QUERY);
}

bool CarryUserInfo(CURLU* from, CURLU* to) {
  if (URLPart(to, CURLUPART_USER) || URLPart(to, CURLUPART_PASSWORD)) return false;
  const std::optional<std::string> user = URLPart(from, CURLUPART_USER);
  const std::optional<std::string> password = URLPart(from, CURLUPART_PASSWORD);
  if (!user && !password) return false;
  // As the source writes them: set without encoding, they read back the same.
  if (user) curl_url_set(to, CURLUPART_USER, user->c_str(), 0);
  if (password) curl_url_set(to, CURLUPART_PASSWORD, password->c_str(), 0);
  return true;
}

void DropUserInfo(CURLU* u) {
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
}

}  // namespace platform::http::internal
