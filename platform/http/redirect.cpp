#include "platform/http/redirect.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/checks.h"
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
      return IsRead(method);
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

namespace {

NextHop Refused(error::Error e) {
  NextHop out;
  out.error = std::move(e);
  return out;
}

// A redirect's target as the next hop will send it: parsed once, and its text.
struct Target {
  UrlHandle parsed;
  std::string url;
};

// The target that location names, read against the hop's parsed URL; nullopt when it does not
// parse.
std::optional<Target> ReadTarget(const Hop& hop, const std::string& location) {
  UrlHandle parsed = Resolve(hop.parsed_url.get(), location);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> url = URLPart(parsed.get(), CURLUPART_URL);
  if (!url) return std::nullopt;
  return Target{std::move(parsed), std::move(*url)};
}

// A write that a redirect keeping method and body sends back to the URL it was just sent to (a
// Location of a fragment alone, or of the URL itself in any spelling of it) would only be written
// again.
bool SendsTheWriteBack(bool keeps_body, const Hop& hop, const Target& target) {
  return keeps_body && !IsRead(hop.method) && SameTarget(hop.parsed_url.get(), target.parsed.get());
}

// The refusals of a target: another origin for a request that may not leave its own, one
// redirect past the limit, a scheme that is neither http nor https.
error::Error RefuseTarget(const Hop& hop, const Target& target, bool same_origin,
                          const ClientOptions& o, const RedirectChain& chain) {
  if (chain.same_origin_only && !same_origin) {
    return TransportError(
        FailureKind::kRedirectRefused, chain.method, hop.url,
        fmt::format("the answer redirects to {}, another origin; a request that carries a "
                    "credential is not sent there",
                    text::Quote(redact::Bounded(redact::Masker::kURL, target.url))));
  }
  if (chain.redirects >= o.max_redirects) {
    return TransportError(FailureKind::kTooManyRedirects, chain.method, target.url,
                          fmt::format("stopped after {} redirects", o.max_redirects));
  }
  return SchemeRefusal(chain.method, target.url,
                       URLPart(target.parsed.get(), CURLUPART_SCHEME).value_or(""));
}

// The next hop's method and body: 307 and 308 keep both, the body sent again (again); 301 and 302
// follow only GET and HEAD, which stay; a 303 fetches the answer of any other request with GET,
// without the request's body or the headers that describe it.
void CarryMethodAndBody(bool keeps_body, std::shared_ptr<io::Reader> again, Hop& next) {
  if (keeps_body) {
    if (next.body) next.body = std::move(again);
    return;
  }
  if (!IsRead(next.method)) {
    next.method = "GET";
    std::erase_if(next.headers, [](const Header& h) { return IsContentHeader(h.name); });
  }
  next.body = nullptr;
  next.content_length.reset();
}

// The credentials go along while every hop stays on the origin: the user information of the URL,
// a credential of its origin as the request's headers are, to a target that names none of its
// own. Once the chain leaves the origin, they are dropped: the sensitive headers, basic
// authentication and a user:password of the target itself, which would be basic authentication of
// its own.
void CarryCredentials(const Hop& hop, bool same_origin, RedirectChain& chain, Target& target,
                      Hop& next) {
  chain.credentials = chain.credentials && same_origin;
  bool rewritten = false;
  if (chain.credentials) {
    rewritten = CarryUserInfo(hop.parsed_url.get(), target.parsed.get());
  } else {
    std::erase_if(next.headers, [](const Header& h) { return IsSensitiveHeader(h.name); });
    next.send_basic_auth = false;
    DropUserInfo(target.parsed.get());
    rewritten = true;
  }
  if (rewritten) target.url = URLPart(target.parsed.get(), CURLUPART_URL).value_or(target.url);
}

}  // namespace

NextHop FollowRedirect(const Transfer& answer, const ClientOptions& o, RedirectChain& chain) {
  const Hop& hop = answer.hop();
  const int code = answer.status_code();
  const std::optional<std::string> location = FindHeader(answer.headers(), "Location");
  // An empty or blank Location names nowhere to go: the 3xx answer is the exchange's answer, and
  // nothing is sent again.
  if (!o.follow_redirects || !location || NamesNoTarget(*location)) return {};
  const bool keeps_body = code == 307 || code == 308;
  // A body that can be had again (held in memory) is sent again on a redirect that keeps it.
  std::shared_ptr<io::Reader> again;
  if (keeps_body && hop.body) again = hop.body->Replay();
  if (!Follows(code, hop.method, hop.body != nullptr, again != nullptr)) return {};

  if (!chain.initial_url) chain.initial_url = hop.url;
  // The target is parsed here once; the next hop sends this very reading of it.
  std::optional<Target> target = ReadTarget(hop, *location);
  if (!target) {
    return Refused(
        TransportError(FailureKind::kOther, chain.method, *chain.initial_url,
                       fmt::format("failed to parse Location header \"{}\"", *location)));
  }
  if (SendsTheWriteBack(keeps_body, hop, *target)) return {};
  const bool same_origin = CredentialsMayFollow(hop.parsed_url.get(), target->parsed.get());
  if (error::Error e = RefuseTarget(hop, *target, same_origin, o, chain)) return Refused(e);

  // The next hop starts as a copy of this one.
  Hop next = hop;
  CarryMethodAndBody(keeps_body, std::move(again), next);
  CarryCredentials(hop, same_origin, chain, *target, next);
  next.url = std::move(target->url);
  next.parsed_url = SharedURL(target->parsed.release(), UrlDeleter());
  next.proxy = {};
  ++chain.redirects;
  NextHop out;
  out.hop = std::move(next);
  return out;
}

bool NamesNoTarget(std::string_view location) {
  return location.find_first_not_of(" \t") == std::string_view::npos;
}

bool IsSensitiveHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Authorization", "Proxy-Authorization",
                                                "Www-Authenticate", "Cookie", "Cookie2"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [name](std::string_view s) { return text::EqualFold(name, s); });
}

bool IsRead(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace platform::http::internal
