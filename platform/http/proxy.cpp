#include "platform/http/proxy.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string_view>

#include "platform/http/url_handle.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace platform::http {
namespace {

using internal::ParseURL;
using internal::URLPart;

// A variable's value; nullopt when it is unset or empty, which libcurl takes for the same.
std::optional<std::string> Setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string WithoutBrackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// An IPv4 address in a network given as "address" or "address/bits" (bits 1 to 31; another number,
// or none, compares the addresses whole). False when either is not an IPv4 address.
bool InNetwork4(const std::string& address, std::string_view pattern) {
  unsigned bits = 0;
  if (size_t slash = pattern.find('/'); slash != std::string_view::npos) {
    bits = static_cast<unsigned>(std::atoi(std::string(pattern.substr(slash + 1)).c_str()));
    pattern = pattern.substr(0, slash);
  }
  if (bits > 32) return false;
  in_addr host{}, network{};
  if (inet_pton(AF_INET, address.c_str(), &host) != 1 ||
      inet_pton(AF_INET, std::string(pattern).c_str(), &network) != 1) {
    return false;
  }
  if (bits == 0 || bits == 32) return host.s_addr == network.s_addr;
  const uint32_t mask = 0xffffffffu << (32 - bits);
  return ((ntohl(host.s_addr) ^ ntohl(network.s_addr)) & mask) == 0;
}

// Whether a name of a no_proxy list matches the host (the host as libcurl holds it: an IPv6
// address without brackets, its trailing dot kept).
bool NoProxyNameMatches(std::string_view host, bool ipv4, std::string_view name) {
  if (ipv4) return name.size() < kNoProxyAddressLimit && InNetwork4(std::string(host), name);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.size() == host.size()) return text::EqualFold(name, host);
  if (name.size() > host.size()) return false;
  // A host below the name: the name's dots begin one more label of the host.
  return host[host.size() - name.size() - 1] == '.' &&
         text::EqualFold(name, host.substr(host.size() - name.size()));
}

// Whether the no_proxy setting sends a request for host direct: "*" alone, or one of its names,
// which blanks and commas separate.
bool NoProxyMatches(const std::string& host, std::string_view list) {
  if (list == "*") return true;
  in_addr v4{};
  const bool ipv4 = inet_pton(AF_INET, host.c_str(), &v4) == 1;
  auto separates = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  for (size_t p = 0; p < list.size();) {
    while (p < list.size() && separates(list[p])) ++p;
    const size_t start = p;
    while (p < list.size() && !separates(list[p])) ++p;
    if (p > start && NoProxyNameMatches(host, ipv4, list.substr(start, p - start))) return true;
  }
  return false;
}

bool IsProxyScheme(const std::string& scheme) {
  static constexpr std::string_view kSchemes[] = {"http",   "https",   "socks4", "socks4a",
                                                  "socks5", "socks5h", "socks"};
  for (std::string_view s : kSchemes) {
    if (text::EqualFold(scheme, s)) return true;
  }
  return false;
}

}  // namespace

namespace internal {

std::optional<URLHost> HostOf(CURLU* parsed) {
  if (parsed == nullptr) return std::nullopt;
  auto scheme = URLPart(parsed, CURLUPART_SCHEME);
  auto host = URLPart(parsed, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return URLHost{*scheme, WithoutBrackets(*host)};
}

ProxyDecision DecideProxy(CURLU* parsed, bool from_environment) {
  ProxyDecision decision;
  std::optional<URLHost> target = HostOf(parsed);
  if (!from_environment || !target || (target->scheme != "http" && target->scheme != "https")) {
    return decision;
  }
  std::optional<std::string> no_proxy;
  for (const char* name : kNoProxyVariables) {
    if ((no_proxy = Setting(name))) break;
  }
  if (no_proxy && NoProxyMatches(target->host, *no_proxy)) return decision;

  // http_proxy, then all_proxy and ALL_PROXY for http; https_proxy, HTTPS_PROXY, then the same
  // two for https.
  EnvironmentProxy proxy;
  std::optional<std::string> setting;
  for (const char* name : kProxyVariables) {
    const std::string_view n(name);
    const bool for_scheme = n.starts_with("all") || n.starts_with("ALL") ||
                            (target->scheme == "http" ? n == "http_proxy" : n != "http_proxy");
    if (for_scheme && (setting = Setting(name))) {
      proxy.variable = name;
      break;
    }
  }
  if (!setting) return decision;

  // Read as libcurl reads a proxy: any scheme, and http when it names none.
  internal::UrlHandle u = ParseURL(*setting, internal::kProxyURLFlags);
  std::optional<std::string> scheme, host, whole;
  if (u != nullptr) {
    scheme = URLPart(u.get(), CURLUPART_SCHEME);
    host = URLPart(u.get(), CURLUPART_HOST, CURLU_URLDECODE);
    whole = URLPart(u.get(), CURLUPART_URL);
  }
  if (!scheme || !IsProxyScheme(*scheme) || !host || !whole) {
    decision.unusable_setting = std::move(setting);
    return decision;
  }
  proxy.url = *whole;
  proxy.host = WithoutBrackets(*host);
  proxy.setting = std::move(*setting);
  if (std::optional<internal::Credentials> c = internal::CredentialsOf(u.get())) {
    proxy.user = c->user;
    proxy.password = c->password;
  }
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  proxy.address = URLPart(u.get(), CURLUPART_URL).value_or(*whole);
  decision.proxy = std::move(proxy);
  return decision;
}

}  // namespace internal

namespace {

// url parsed as the transport parses a request's URL, or nullptr where its text starts with no
// scheme that libcurl reads as one ("127.0.0.1:5984", for which libcurl would guess http): the
// transport refuses such a URL (CheckScheme) before libcurl could guess.
internal::SharedURL ParseWithOwnScheme(const std::string& url) {
  const size_t scheme = url::SchemeSize(url);
  if (scheme == 0) return nullptr;
  internal::SharedURL parsed = internal::ParseRequestURL(url);
  if (parsed == nullptr || !text::EqualFold(URLPart(parsed.get(), CURLUPART_SCHEME).value_or(""),
                                            std::string_view(url).substr(0, scheme))) {
    return nullptr;
  }
  return parsed;
}

}  // namespace

std::optional<URLHost> ReadURLHost(const std::string& url) {
  return internal::HostOf(ParseWithOwnScheme(url).get());
}

bool IsLoopbackHost(std::string_view given) {
  const std::string host = WithoutBrackets(std::string(given));
  if (text::EqualFold(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

ProxyDecision DecideProxy(const std::string& url, bool from_environment) {
  return internal::DecideProxy(ParseWithOwnScheme(url).get(), from_environment);
}

std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::string& url) {
  return DecideProxy(url).proxy;
}

CredentialRouteFault CheckCredentialRoute(const std::optional<URLHost>& target,
                                          const ProxyDecision& decision) {
  if (!target) return CredentialRouteFault::kNeitherHttpsNorLoopback;
  if (target->scheme == "https") return CredentialRouteFault::kNone;
  if (target->scheme != "http" || !IsLoopbackHost(target->host)) {
    return CredentialRouteFault::kNeitherHttpsNorLoopback;
  }
  if (decision.proxy && !IsLoopbackHost(decision.proxy->host)) {
    return CredentialRouteFault::kProxyOffLoopback;
  }
  return CredentialRouteFault::kNone;
}

CredentialRoute CredentialRouteOf(const std::string& url, bool from_environment) {
  CredentialRoute route;
  internal::SharedURL parsed = ParseWithOwnScheme(url);
  route.proxy = internal::DecideProxy(parsed.get(), from_environment);
  route.fault = CheckCredentialRoute(internal::HostOf(parsed.get()), route.proxy);
  return route;
}

std::string CredentialRouteText(std::string_view what, const std::string& url,
                                const CredentialRoute& route) {
  const std::string_view rule = kPlatformCredentialRule;
  switch (route.fault) {
    case CredentialRouteFault::kNone:
      return {};
    case CredentialRouteFault::kNeitherHttpsNorLoopback:
      return fmt::format("{}; the {} {} is neither.", rule, what,
                         redact::Bounded(redact::Masker::kURL, url));
    case CredentialRouteFault::kProxyOffLoopback:
      return fmt::format(
          "{}; the {} {} would go through the proxy {} ({}), which is not on a loopback address.",
          rule, what, redact::Bounded(redact::Masker::kURL, url),
          redact::Bounded(redact::Masker::kURL, route.proxy.proxy->url),
          route.proxy.proxy->variable);
  }
  return {};
}

}  // namespace platform::http
