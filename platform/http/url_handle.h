#pragma once

// Internal to platform/http: libcurl's URL handle, the transport's one URL parser, and what the
// transport reads of a URL with it: the user information libcurl turns into credentials, where a
// redirect leads, and whether credentials go along to it.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The length of the scheme a URL starts with (a letter, then letters, digits, '+', '-' or '.',
// followed by ':'), without the ':'; 0 when it starts with none.
size_t SchemeLength(std::string_view url);

// location read against base by RFC 3986, or nullopt when either does not parse. An empty or
// blank location, or one of a fragment alone, is base without its fragment.
std::optional<std::string> Resolve(const std::string& base, const std::string& location);

// True when the credentials sent to from_url (the sensitive headers, basic authentication, a URL's
// user information) may go along to to_url: the scheme, the host (compared without case, and for
// an IPv6 address with its zone id, which names the interface) and the port (a missing one is the
// scheme's default) stay the same, or the hop upgrades http to https on the same host from the
// default port to the default port. Leaving https for http never keeps
// them, and neither does a subdomain. False when either URL does not parse.
bool CredentialsMayFollow(const std::string& from_url, const std::string& to_url);

// The headers that carry a credential for the origin they are sent to, so that a redirect to
// another origin drops them (compared without case).
bool IsSensitiveHeader(std::string_view name);

// The URL without its user information (user and password); the URL as it is when it does not
// parse or has none.
std::string WithoutUserInfo(const std::string& url);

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
