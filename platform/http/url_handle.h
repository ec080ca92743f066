#pragma once

// Internal to platform/http: libcurl's URL handle, the transport's one URL parser, and what the
// transport reads of the URLs it parsed: the user information libcurl turns into credentials, a
// redirect's target, and how two URLs compare (one origin, one target). Which redirects are
// followed, and with what, is in redirect.h.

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

// Where a redirect leads and what goes along, read of the parsed URLs as libcurl parsed them.

// location read by RFC 3986 against base, a parsed URL that stays as it is: a new parsed URL, or
// nullptr when location does not parse. A location of a fragment alone is base without its
// fragment (a fragment is never sent).
UrlHandle Resolve(CURLU* base, const std::string& location);

// A parsed URL as the transport compares URLs: the parts of libcurl's URL handle, each in one
// form for all the spellings RFC 3986 (6.2.2) makes the same URL, so that the rules that compare
// two URLs (one origin, one target) read them alike. Only for comparing: a hop sends its URL as
// libcurl holds it, the path as written.
struct Reading {
  std::string scheme;  // in lower case, as libcurl gives it
  // The host in lower case (libcurl has read its percent escapes already), an IPv6 address in its
  // shortest form, in brackets.
  std::string host;
  std::string zone;  // the zone id of an IPv6 address as written (it names an interface); or empty
  std::string port;  // in digits; the scheme's default when the URL names none
  // The path with percent escapes of unreserved characters (letters, digits, - . _ ~) read, the
  // hexadecimal digits of the others in upper case, a byte that a URL cannot hold as it is
  // escaped, then its dot segments removed; "/" for an empty path. The user information and the
  // fragment, which are no part of what is asked for, are left out.
  std::string path;
  std::optional<std::string> query;  // its escapes as the path's; absent and empty stay apart
  friend bool operator==(const Reading&, const Reading&) = default;
};

// The reading of a parsed URL; nullopt for nullptr or a URL without scheme, host or port.
std::optional<Reading> ReadingOf(CURLU* u);

// True when the credentials sent to from (the sensitive headers, basic authentication, a URL's
// user information) may go along to to: the scheme, the host and its zone id, and the port of
// their readings stay the same, or the hop upgrades http to https on the same host from the
// default port to the default port. Leaving https for http never keeps them, and neither does a
// subdomain. False when either is nullptr.
bool CredentialsMayFollow(CURLU* from, CURLU* to);

// True when a and b name the same target of a request: their readings are the same.
bool SameTarget(CURLU* a, CURLU* b);

// Gives to the user information of from, as written, when to names neither a user nor a password
// of its own; true when it did.
bool CarryUserInfo(CURLU* from, CURLU* to);

// Drops the user information (user and password) of a parsed URL.
void DropUserInfo(CURLU* u);

}  // namespace platform::http::internal
