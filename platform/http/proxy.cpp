#include "platform/http/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string_view>

#include "platform/http/origin.h"
#include "platform/text/text.h"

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
  if (ipv4) return InNetwork4(std::string(host), name);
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

std::optional<URLHost> ReadURLHost(const std::string& url) {
  internal::UrlHandle u = ParseURL(url, 0);
  if (u == nullptr) return std::nullopt;
  auto scheme = URLPart(u.get(), CURLUPART_SCHEME);
  auto host = URLPart(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return URLHost{*scheme, WithoutBrackets(*host)};
}

bool IsLoopbackHost(std::string_view given) {
  const std::string host = WithoutBrackets(std::string(given));
  if (text::EqualFold(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::string& url) {
  std::optional<URLHost> target = ReadURLHost(url);
  if (!target || (target->scheme != "http" && target->scheme != "https")) return std::nullopt;
  std::optional<std::string> no_proxy = Setting("no_proxy");
  if (!no_proxy) no_proxy = Setting("NO_PROXY");
  if (no_proxy && NoProxyMatches(target->host, *no_proxy)) return std::nullopt;

  const char* const http_names[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  const char* const https_names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  EnvironmentProxy proxy;
  std::optional<std::string> setting;
  auto first_set = [&](const auto& names) {
    for (const char* name : names) {
      if ((setting = Setting(name))) {
        proxy.variable = name;
        return;
      }
    }
  };
  if (target->scheme == "http") {
    first_set(http_names);
  } else {
    first_set(https_names);
  }
  if (!setting) return std::nullopt;

  // Read as libcurl reads a proxy: any scheme, and http when it names none.
  internal::UrlHandle u = ParseURL(*setting, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  if (u == nullptr) return std::nullopt;
  auto scheme = URLPart(u.get(), CURLUPART_SCHEME);
  auto host = URLPart(u.get(), CURLUPART_HOST, CURLU_URLDECODE);
  auto whole = URLPart(u.get(), CURLUPART_URL);
  if (!scheme || !IsProxyScheme(*scheme) || !host || !whole) return std::nullopt;
  proxy.url = *whole;
  proxy.host = WithoutBrackets(*host);
  return proxy;
}

}  // namespace platform::http
