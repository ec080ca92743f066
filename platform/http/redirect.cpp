#include "platform/http/redirect.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/http/url_handle.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace platform::http::internal {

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
  if (!o.follow_redirects || !location) return out;
  const bool keep_body = code == 307 || code == 308;
  // A body that can be had again (held in memory) is sent again on a redirect that keeps it.
  std::shared_ptr<io::Reader> again;
  if (keep_body && hop.body) again = hop.body->Replay();
  if (!Follows(code, hop.method, hop.body != nullptr, again != nullptr)) return out;

  if (!chain.initial_url) chain.initial_url = hop.url;
  std::optional<std::string> target = Resolve(hop.url, *location);
  if (!target) {
    out.error = TransportError(FailureKind::kOther, chain.method, *chain.initial_url,
                               fmt::format("failed to parse Location header \"{}\"", *location));
    return out;
  }
  const bool same_origin = CredentialsMayFollow(hop.url, *target);
  if (chain.same_origin_only && !same_origin) {
    out.error = TransportError(
        FailureKind::kRedirectRefused, chain.method, hop.url,
        fmt::format("the answer redirects to {}, another origin; a request that carries a "
                    "credential is not sent there",
                    text::Quote(redact::Bounded(redact::Masker::kURL, *target))));
    return out;
  }
  if (chain.redirects >= o.max_redirects) {
    out.error = TransportError(FailureKind::kTooManyRedirects, chain.method, *target,
                               fmt::format("stopped after {} redirects", o.max_redirects));
    return out;
  }
  if (error::Error e = CheckScheme(chain.method, *target)) {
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
  if (!chain.credentials) {
    std::erase_if(next.headers, [](const Header& h) { return IsSensitiveHeader(h.name); });
    next.send_basic_auth = false;
    // A user:password in the target would be basic authentication of its own.
    *target = WithoutUserInfo(*target);
  }
  next.url = std::move(*target);
  next.parsed_url = nullptr;
  next.proxy = {};
  ++chain.redirects;
  out.hop = std::move(next);
  return out;
}

}  // namespace platform::http::internal
