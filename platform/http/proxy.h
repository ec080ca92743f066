#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which proxy from the environment would carry a request, decided as the transport's libcurl
// decides it, so that a caller can tell before sending who would read a plain-http request.
namespace platform::http {

// The scheme (in lower case) and the host of an absolute URL as the transport reads it, an IPv6
// address without its brackets.
struct URLHost {
  std::string scheme;
  std::string host;
};
// nullopt when the URL does not parse (or has no host).
std::optional<URLHost> ReadURLHost(const std::string& url);

// Whether host names this machine's loopback: "localhost" (in any case), an address of
// 127.0.0.0/8 or ::1 (with or without its brackets). Names are not looked up.
bool IsLoopbackHost(std::string_view host);

// A proxy that the environment names for a request.
struct EnvironmentProxy {
  std::string variable;  // the variable it was read from
  std::string url;       // the setting as libcurl reads it (a missing scheme guessed, http)
  std::string host;      // its host, an IPv6 address without its brackets
};

// The proxy through which a client with ClientOptions::proxy_from_environment sends a request for
// url, as libcurl reads the environment (a variable set to an empty text counts as unset):
// - no_proxy, else NO_PROXY: "*" alone sends every request direct; else a list of names that
//   blanks and commas separate. A name, without one leading and one trailing dot, matches the
//   host itself or a host below it (example.test matches example.test and db.example.test, not
//   dbexample.test), without regard to case, one trailing dot of the host left aside. For an IPv4
//   host the names are addresses, exact or as a network (10.0.0.0/8; /0 and a size that is no
//   number compare the address whole); an IPv6 host is compared as text, without brackets or
//   zone id (::1 matches [::1], not [0:0:0:0:0:0:0:1]). A match sends the request direct.
// - Otherwise, for http: http_proxy (libcurl never reads HTTP_PROXY, which a CGI program's
//   environment takes from a request header); for https: https_proxy, else HTTPS_PROXY; then, for
//   either, all_proxy, else ALL_PROXY.
// nullopt when the request goes direct, and also when the setting does not parse or names a
// scheme libcurl has no proxy for (http, https, socks4, socks4a, socks5, socks5h, socks): libcurl
// then fails the request before anything is sent. nullopt too for a url that does not parse or
// is neither http nor https.
std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::string& url);

}  // namespace platform::http
