#include "platform/http/url_handle.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/text.h"

namespace platform::http::internal {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A byte that a URL holds as it is: an unreserved or a reserved character (a delimiter), or the
// '%' of an escape.
bool StandsAsItIs(unsigned char c) {
  return IsUnreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

// The percent escapes of s in one form: an unreserved character's escape read, the others with
// their hexadecimal digits in upper case, and a byte that a URL cannot hold as it is escaped. A '%'
// that begins no escape stays as written.
std::string NormalEscapes(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && text::HexValue(s[i + 1]) >= 0 &&
        text::HexValue(s[i + 2]) >= 0) {
      const auto value =
          static_cast<unsigned char>(text::HexValue(s[i + 1]) * 16 + text::HexValue(s[i + 2]));
      i += 2;
      if (IsUnreserved(value)) {
        out.push_back(static_cast<char>(value));
        continue;
      }
      out.append({'%', kHex[value >> 4], kHex[value & 15]});
    } else if (StandsAsItIs(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.append({'%', kHex[c >> 4], kHex[c & 15]});
    }
  }
  return out;
}

// The last segment of out and the '/' before it, taken off.
void DropLastSegment(std::string& out) {
  const size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// The path with its "." and ".." segments resolved, as a reference's path is merged.
std::string WithoutDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      DropLastSegment(out);
    } else if (in == "/..") {
      in = "/";
      DropLastSegment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t end = in.find('/', 1);
      const size_t n = end == std::string_view::npos ? in.size() : end;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// The host in lower case; an IPv6 address in brackets in its shortest form.
std::string NormalHost(std::string host) {
  host = text::AsciiLower(std::move(host));
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return host;
  in6_addr address{};
  char shortest[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1 ||
      inet_ntop(AF_INET6, &address, shortest, sizeof shortest) == nullptr) {
    return host;
  }
  return "[" + std::string(shortest) + "]";
}

// The scheme, host (with its zone id) and port of two readings are the same.
bool SameOrigin(const Reading& a, const Reading& b) {
  return a.scheme == b.scheme && a.host == b.host && a.zone == b.zone && a.port == b.port;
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

std::optional<Reading> ReadingOf(CURLU* u) {
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> scheme = URLPart(u, CURLUPART_SCHEME);
  std::optional<std::string> host = URLPart(u, CURLUPART_HOST);
  std::optional<std::string> port = URLPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Reading r;
  r.scheme = std::move(*scheme);
  r.host = NormalHost(std::move(*host));
  r.zone = URLPart(u, CURLUPART_ZONEID).value_or("");
  r.port = std::move(*port);
  r.path = WithoutDotSegments(NormalEscapes(URLPart(u, CURLUPART_PATH).value_or("")));
  if (r.path.empty()) r.path = "/";
  if (std::optional<std::string> query = URLPart(u, CURLUPART_QUERY)) {
    r.query = NormalEscapes(*query);
  }
  return r;
}

bool CredentialsMayFollow(CURLU* from_url, CURLU* to_url) {
  std::optional<Reading> from = ReadingOf(from_url);
  std::optional<Reading> to = ReadingOf(to_url);
  if (!from || !to) return false;
  if (SameOrigin(*from, *to)) return true;
  return from->host == to->host && from->zone == to->zone && from->scheme == "http" &&
         from->port == "80" && to->scheme == "https" && to->port == "443";
}

bool SameTarget(CURLU* a, CURLU* b) {
  std::optional<Reading> from = ReadingOf(a);
  std::optional<Reading> to = ReadingOf(b);
  return from && to && *from == *to;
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
