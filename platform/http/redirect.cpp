#include "platform/http/redirect.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/redact/redact.h"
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

}  // namespace

// A request other than GET or HEAD is never turned into another request by 301 or 302: their
// answer goes back to the caller as it is, so that a write is not reported as done when it was not
// (a proxy that sends plain http on to https answers so a write it never passed on). A 303 says
// the opposite: the request was carried out and its answer is at Location, which a GET fetches.
// 307 and 308 keep method and body, so they are followed only when the body (if any) can be sent
// again.
bool Follows(int code, const std::string& method, bool has_body, bool replayable) {
  switch (code) {
    case 301:
    case 302:
      return method == "GET" || method == "HEAD";
    case 303:
      return true;
    case 307:
    case 308:
      return !has_body || replayable;
    default:
      return false;
  }
}

bool IsContentHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Content-Type",     "Content-Encoding",
                                                "Content-Language", "Content-Location",
                                                "Content-Length",   "Transfer-Encoding"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [name](std::string_view s) { return text::EqualFold(name, s); });
}

NextHop FollowRedirect(const Transfer& answer, const ClientOptions& o, RedirectChain& chain) {
  NextHop out;
  const Hop& hop = answer.hop();
  const int code = answer.status_code();
  const std::optional<std::string> location = FindHeader(answer.headers(), "Location");
  // An empty or blank Location names nowhere to go: the 3xx answer is the exchange's answer, and
  // nothing is sent again.
  if (!o.follow_redirects || !location || NamesNoTarget(*location)) return out;
  const bool keep_body = code == 307 || code == 308;
  // A body that can be had again (held in memory) is sent again on a redirect that keeps it.
  std::shared_ptr<io::Reader> again;
  if (keep_body && hop.body) again = hop.body->Replay();
  if (!Follows(code, hop.method, hop.body != nullptr, again != nullptr)) return out;

  if (!chain.initial_url) chain.initial_url = hop.url;
  // The target is parsed here once; the next hop sends this very reading of it.
  UrlHandle target = Resolve(hop.parsed_url.get(), *location);
  std::optional<std::string> target_url;
  if (target != nullptr) target_url = URLPart(target.get(), CURLUPART_URL);
  if (!target_url) {
    out.error = TransportError(FailureKind::kOther, chain.method, *chain.initial_url,
                               fmt::format("failed to parse Location header \"{}\"", *location));
    return out;
  }
  // A write that the answer sends back to the URL it was just sent to would only be written again
  // (a Location of a fragment alone, or of the URL itself): the 3xx is the exchange's answer.
  if (keep_body && !IsRead(hop.method) && SameTarget(hop.parsed_url.get(), target.get())) {
    return out;
  }
  const bool same_origin = CredentialsMayFollow(hop.parsed_url.get(), target.get());
  if (chain.same_origin_only && !same_origin) {
    out.error = TransportError(
        FailureKind::kRedirectRefused, chain.method, hop.url,
        fmt::format("the answer redirects to {}, another origin; a request that carries a "
                    "credential is not sent there",
                    text::Quote(redact::Bounded(redact::Masker::kURL, *target_url))));
    return out;
  }
  if (chain.redirects >= o.max_redirects) {
    out.error = TransportError(FailureKind::kTooManyRedirects, chain.method, *target_url,
                               fmt::format("stopped after {} redirects", o.max_redirects));
    return out;
  }
  if (error::Error e = SchemeRefusal(chain.method, *target_url,
                                     URLPart(target.get(), CURLUPART_SCHEME).value_or(""))) {
    out.error = e;
    return out;
  }

  // The next hop starts as a copy of this one.
  Hop next = hop;
  if (keep_body) {
    if (next.body) next.body = std::move(again);
  } else {
    // 301 and 302 follow only GET and HEAD, which stay; a 303 fetches the answer of any other
    // request with GET, without the request's body or the headers that describe it.
    if (next.method != "GET" && next.method != "HEAD") {
      next.method = "GET";
      std::erase_if(next.headers, [](const Header& h) { return IsContentHeader(h.name); });
    }
    next.body = nullptr;
    next.content_length.reset();
  }
  chain.credentials = chain.credentials && same_origin;
  if (chain.credentials) {
    // The user information of the URL is a credential of its origin, as the request's headers
    // are: it goes along to a target that names none of its own.
    if (CarryUserInfo(hop.parsed_url.get(), target.get())) {
      target_url = URLPart(target.get(), CURLUPART_URL).value_or(*target_url);
    }
  } else {
    std::erase_if(next.headers, [](const Header& h) { return IsSensitiveHeader(h.name); });
    next.send_basic_auth = false;
    // A user:password in the target would be basic authentication of its own.
    DropUserInfo(target.get());
    target_url = URLPart(target.get(), CURLUPART_URL).value_or(*target_url);
  }
  next.url = std::move(*target_url);
  next.parsed_url = SharedURL(target.release(), UrlDeleter());
  next.proxy = {};
  ++chain.redirects;
  out.hop = std::move(next);
  return out;
}

bool NamesNoTarget(std::string_view location) {
  return location.find_first_not_of(" \t") == std::string_view::npos;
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

void DropUserInfo(CURLU* u) {
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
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

bool IsRead(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool SameTarget(CURLU* a, CURLU* b) {
  std::optional<Origin> from = OriginOf(a);
  std::optional<Origin> to = OriginOf(b);
  return from && to && from->scheme == to->scheme && text::EqualFold(from->host, to->host) &&
         from->zone == to->zone && from->port == to->port &&
         URLPart(a, CURLUPART_PATH) == URLPart(b, CURLUPART_PATH) &&
         URLPart(a, CURLUPART_QUERY) == URLPart(b, CURLUPART_QUERY);
}

}  // namespace platform::http::internal
