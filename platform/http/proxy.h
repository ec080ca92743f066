#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// Which proxy from the environment carries a request, decided as libcurl would decide it. The
// transport decides once per hop (a redirect's target is decided anew) and hands the decision to
// libcurl, so that what a caller checks (who would read a plain-http request) is the proxy that
// is used.
namespace platform::http {

// The proxy variables libcurl reads, in the order it looks at them (no_proxy and NO_PROXY, which
// send a request direct, apart).
inline constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy", "ALL_PROXY"};
inline constexpr const char* kNoProxyVariables[] = {"no_proxy", "NO_PROXY"};

// The scheme (in lower case) and the host of an absolute URL as the transport reads it, an IPv6
// address without its brackets.
struct URLHost {
  std::string scheme;
  std::string host;
};
// nullopt when the URL does not parse (or has no host) or names no scheme, which the transport
// refuses.
std::optional<URLHost> ReadURLHost(const std::string& url);

// Whether host names this machine's loopback: "localhost" (in any case), an address of
// 127.0.0.0/8 or ::1 (with or without its brackets). Names are not looked up.
bool IsLoopbackHost(std::string_view host);

// A proxy that the environment names for a request.
struct EnvironmentProxy {
  std::string variable;  // the variable it was read from
  std::string url;       // the setting as libcurl reads it (a missing scheme guessed, http)
  std::string host;      // its host, an IPv6 address without its brackets
  // Of the same reading: the setting without its user information, which the transport hands to
  // libcurl, and the user name and password (percent-decoded) that libcurl sends as
  // Proxy-Authorization; a user name alone sends an empty password.
  std::string address;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string setting;  // the variable's value as given, whose user information the client holds
};

// How a request goes: direct, through a proxy, or nowhere, when the variable that names its proxy
// holds a setting libcurl cannot use (it does not parse, or names a scheme libcurl has no proxy
// for): the transport hands such a setting to libcurl as it is, and libcurl fails the request
// before anything is sent.
struct ProxyDecision {
  std::optional<EnvironmentProxy> proxy;
  std::optional<std::string> unusable_setting;
};

// The decision for a request for url through a client that takes its proxies from the
// environment (from_environment, ClientOptions::proxy_from_environment) or goes direct: see
// ProxyFromEnvironment.
ProxyDecision DecideProxy(const std::string& url, bool from_environment = true);

// libcurl reads a no_proxy name as an IPv4 address or network only when it is shorter than this;
// one of this size or more matches no IPv4 host, whatever it holds ("127.0.0.1/", 130 zeros, "8").
inline constexpr size_t kNoProxyAddressLimit = 128;

// The proxy through which a client with ClientOptions::proxy_from_environment sends a request for
// url, as libcurl reads the environment (a variable set to an empty text counts as unset):
// - no_proxy, else NO_PROXY: "*" alone sends every request direct; else a list of names that
//   blanks and commas separate. A name, without one leading and one trailing dot, matches the
//   host itself or a host below it (example.test matches example.test and db.example.test, not
//   dbexample.test), without regard to case, one trailing dot of the host left aside. For an IPv4
//   host the names are addresses, exact or as a network (10.0.0.0/8; /0 and a size that is no
//   number compare the address whole), and a name of kNoProxyAddressLimit characters or more
//   matches none; an IPv6 host is compared as text, without brackets or zone id (::1 matches
//   [::1], not [0:0:0:0:0:0:0:1]). A match sends the request direct.
// - Otherwise, for http: http_proxy (libcurl never reads HTTP_PROXY, which a CGI program's
//   environment takes from a request header); for https: https_proxy, else HTTPS_PROXY; then, for
//   either, all_proxy, else ALL_PROXY.
// nullopt when the request goes direct, and also when the setting does not parse or names a
// scheme libcurl has no proxy for (http, https, socks4, socks4a, socks5, socks5h, socks): libcurl
// then fails the request before anything is sent. nullopt too for a url that does not parse or
// is neither http nor https.
std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::string& url);

// Whether a request that carries a credential of the platform (the host user's access or refresh
// token, a UAA token or its refresh) may take its route: over https (a proxy passes it through a
// tunnel it cannot read), or over plain http to a loopback host with no proxy off the loopback.
enum class CredentialRouteFault {
  kNone,
  kNeitherHttpsNorLoopback,  // plain http to a host off the loopback, or not http at all
  kProxyOffLoopback,         // plain http that a proxy off the loopback would read
};
struct CredentialRoute {
  CredentialRouteFault fault = CredentialRouteFault::kNone;
  ProxyDecision proxy;  // the decision the verdict rests on
};
// The verdict for target (as the transport reads the request's URL) and the transport's decision.
CredentialRouteFault CheckCredentialRoute(const std::optional<URLHost>& target,
                                          const ProxyDecision& decision);
// The verdict for a request for url through a client that takes its proxies from the
// environment, or not (from_environment).
CredentialRoute CredentialRouteOf(const std::string& url, bool from_environment = true);

// The refusal of a route with a fault: "<rule>; the <what> <url> is neither." or "<rule>; the
// <what> <url> would go through the proxy <proxy> (<variable>), which is not on a loopback
// address.", with kPlatformCredentialRule and the passwords of the URLs masked. Empty for kNone.
std::string CredentialRouteText(std::string_view what, const std::string& url,
                                const CredentialRoute& route);

// The rule by which a request that carries a platform credential is refused, by the transport
// and by any caller that checks a URL ahead of it.
inline constexpr std::string_view kPlatformCredentialRule =
    "a request that carries a credential of the platform is sent only over https, or over http to "
    "a loopback address (127.0.0.0/8, ::1, localhost)";

namespace internal {
// The same readings of a URL that the transport parsed once (see ParseRequestURL in url_handle.h).
std::optional<URLHost> HostOf(CURLU* parsed);
ProxyDecision DecideProxy(CURLU* parsed, bool from_environment);
}  // namespace internal

}  // namespace platform::http
