#pragma once

// Internal to platform/http: libcurl's URL handle, the transport's one URL parser, and the user
// information libcurl turns into credentials that the transport reads with it. Where a redirect
// leads, and whether credentials go along to it, is in redirect.h.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::http::internal {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The flags libcurl reads a request's URL with. The transport parses each hop's URL once with them
// and hands libcurl that handle (CURLOPT_CURLU), so that what it reads of the URL (the user
// information it holds, the host the credential rule checks) is what libcurl sends.
inline constexpr unsigned kRequestURLFlags =
    CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
// The flags libcurl reads a proxy setting with.
inline constexpr unsigned kProxyURLFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

// A parsed URL that a hop and the libcurl handle sending it share.
using SharedURL = std::shared_ptr<CURLU>;
// url parsed with kRequestURLFlags; nullptr when it does not parse (libcurl then sends nothing).
SharedURL ParseRequestURL(const std::string& url);

// The URL as libcurl's parser reads it with flags (by default the path stays as written); nullptr
// when it does not parse.
UrlHandle ParseURL(const std::string& url, unsigned flags = CURLU_PATH_AS_IS);

// One part of a parsed URL; nullopt when the URL has none.
std::optional<std::string> URLPart(CURLU* u, CURLUPart part, unsigned flags = 0);

// The user information of a parsed URL that libcurl turns into basic credentials: a user name, a
// password or both (a missing one is empty), percent-decoded, and the password as the URL writes
// it. nullopt when the URL names neither.
struct Credentials {
  std::string user;
  std::string password;
  std::string written_password;
};
std::optional<Credentials> CredentialsOf(CURLU* u);

// A URL's user name and password, percent-decoded, as libcurl reads them when it turns them into
// basic credentials: of a URL it sends to, and of a proxy setting (where a setting without
// "scheme://" is read as http).
struct UserInfo {
  std::string user;
  std::string password;
};

// The user information of url; nullopt when the URL does not parse (libcurl then sends no
// credentials from it) or names no password.
std::optional<UserInfo> UserInfoOf(const std::string& url);

}  // namespace platform::http::internal
