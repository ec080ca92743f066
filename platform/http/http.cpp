#include "platform/http/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/http/body_limit.h"
#include "platform/http/origin.h"
#include "platform/http/proxy.h"
#include "platform/http/transfer.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace platform::http {
namespace {

using error::Error;
using internal::CredentialsMayFollow;
using internal::ErrorText;
using internal::Hop;
using internal::IsSensitiveHeader;
using internal::Resolve;
using internal::Transfer;
using text::EqualFold;
using text::IsTokenChar;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

// The scheme of a URL in lower case; empty when it has none.
std::string SchemeOf(const std::string& url) {
  return text::AsciiLower(url.substr(0, internal::SchemeLength(url)));
}

Error Refused(FailureKind kind, const std::string& method, const std::string& url,
              const std::string& cause) {
  return Error(ErrorText(method, url, cause), std::make_shared<TransportFailure>(kind));
}

Error CheckScheme(const std::string& method, const std::string& url) {
  std::string scheme = SchemeOf(url);
  if (scheme == "http" || scheme == "https") return {};
  return Refused(FailureKind::kUnsupportedScheme, method, url,
                 fmt::format("unsupported protocol scheme \"{}\"", scheme));
}

// Whether a redirect answer is followed. A request other than GET or HEAD is never turned into
// another request by 301 or 302: their answer goes back to the caller as it is, so that a write is
// not reported as done when it was not (a proxy that sends plain http on to https answers so a
// write it never passed on). A 303 says the opposite: the request was carried out and its answer
// is at Location, which a GET fetches. 307 and 308 keep method and body, so they are followed
// only when the body (if any) can be sent again.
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

// The headers that describe a request's body, which a request without the body must not keep.
bool IsContentHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Content-Type",     "Content-Encoding",
                                                "Content-Language", "Content-Location",
                                                "Content-Length",   "Transfer-Encoding"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [name](std::string_view s) { return EqualFold(name, s); });
}

// Parses the hop's URL once, decides its proxy and holds what libcurl sends of the user
// information of both, so that the hop's libcurl handle gets exactly what was read and held.
void Route(internal::Shared& shared, Hop& hop) {
  hop.parsed_url = internal::ParseRequestURL(hop.url);
  hop.proxy = internal::DecideProxy(hop.parsed_url.get(), shared.options().proxy_from_environment);
  internal::ClientSecrets& secrets = shared.secrets();
  if (hop.parsed_url) {
    if (std::optional<internal::Credentials> c = internal::CredentialsOf(hop.parsed_url.get())) {
      secrets.HoldCredentials(c->user, c->password, c->written_password);
    }
  }
  if (hop.proxy.proxy && (hop.proxy.proxy->user || hop.proxy.proxy->password)) {
    secrets.HoldCredentials(hop.proxy.proxy->user.value_or(""),
                            hop.proxy.proxy->password.value_or(""));
  }
}

// A hop of a request that carries a platform credential goes only where the rule lets it, as
// the hop's URL and proxy were decided for libcurl.
Error CheckPlatformCredentialRoute(const std::string& method, const Hop& hop) {
  CredentialRoute route;
  route.proxy = hop.proxy;
  route.fault = CheckCredentialRoute(internal::HostOf(hop.parsed_url.get()), hop.proxy);
  if (route.fault == CredentialRouteFault::kNone) return {};
  return Refused(FailureKind::kInvalidRequest, method, hop.url,
                 CredentialRouteText(kPlatformCredentialRule, "URL", hop.url, route));
}

}  // namespace

const std::string* FindHeaderValue(const HeaderList& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualFold(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  const std::string* value = FindHeaderValue(headers, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::vector<std::string> FindHeaders(const HeaderList& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const Header& h : headers) {
    if (EqualFold(h.name, name)) out.push_back(h.value);
  }
  return out;
}

FailureKind KindOf(const error::Error& err) {
  auto p = err.Payload<TransportFailure>();
  return p ? p->kind : FailureKind::kOther;
}

bool IsCertificateFailure(const error::Error& err) {
  FailureKind k = KindOf(err);
  return k == FailureKind::kUnknownAuthority || k == FailureKind::kCertificateInvalid;
}

Error CheckHeader(std::string_view name, std::string_view value) {
  bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
  if (!name_ok) {
    return Error(redact::Text(fmt::format("net/http: invalid header field name \"{}\"", name)),
                 std::make_shared<TransportFailure>(FailureKind::kInvalidRequest));
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error(redact::Text(fmt::format("net/http: invalid header field value for \"{}\"", name)),
                 std::make_shared<TransportFailure>(FailureKind::kInvalidRequest));
  }
  return {};
}

struct Client::Impl {
  std::shared_ptr<internal::Shared> shared;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->shared = std::make_shared<internal::Shared>(std::move(options));
}

Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->shared->options(); }

std::vector<std::string> Client::Cookies() const { return impl_->shared->Cookies(); }

error::Outcome<Response> Client::Send(Request request) {
  using Out = error::Outcome<Response>;
  const ClientOptions& o = options();
  impl_->shared->secrets().Refresh();
  const std::string method = request.method.empty() ? "GET" : request.method;
  const std::string& url = request.url;  // until it moves into the first hop
  auto fail = [](Error e) { return error::Fail<Response>(std::move(e)); };

  Hop hop;
  hop.url = request.url;
  // Before any text names the URL, its user information is held.
  Route(*impl_->shared, hop);

  if (!std::all_of(method.begin(), method.end(),
                   [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    return fail(Refused(FailureKind::kInvalidRequest, method, url,
                        fmt::format("net/http: invalid method \"{}\"", method)));
  }
  if (Error e = CheckScheme(method, url)) return fail(e);
  for (const Header& h : request.headers) {
    if (Error e = CheckHeader(h.name, h.value)) {
      return fail(Refused(FailureKind::kInvalidRequest, method, url, e.Message()));
    }
  }
  if (request.ctx && request.ctx->Done()) {
    Error c = request.ctx->Err();
    return fail(Refused(c.Message() == context::kDeadlineExceeded ? FailureKind::kDeadlineExceeded
                                                                  : FailureKind::kCanceled,
                        method, url, c.Message()));
  }

  std::optional<context::Clock::time_point> deadline;
  if (o.timeout.count() > 0) deadline = context::Clock::now() + o.timeout;

  if (request.carries_platform_credential) {
    if (Error e = CheckPlatformCredentialRoute(method, hop)) return fail(e);
  }

  hop.method = method;
  hop.headers = std::move(request.headers);
  hop.body = std::move(request.body);
  hop.content_length = request.content_length;
  hop.send_basic_auth = true;
  if (o.transparent_gzip && method != "HEAD" && !FindHeader(hop.headers, "Accept-Encoding") &&
      !FindHeader(hop.headers, "Range")) {
    hop.headers.push_back(Header{"Accept-Encoding", "gzip"});
    hop.added_gzip = true;
  }
  // The request's own URL, kept apart once a redirect leads away from it.
  std::optional<std::string> initial_url;
  // The hop carries the request's credentials; once a redirect leaves their origin, no later hop
  // carries them again.
  bool credentials = true;
  for (int redirects = 0;;) {
    auto transfer =
        std::make_shared<Transfer>(impl_->shared, std::move(hop), request.ctx, deadline);
    if (Error e = transfer->Start()) return fail(e);

    int code = transfer->status_code();
    std::optional<std::string> location = FindHeader(transfer->headers(), "Location");
    bool keep_body = code == 307 || code == 308;
    // A body that can be had again (held in memory) is sent again on a redirect that keeps it.
    std::shared_ptr<io::Reader> again;
    if (o.follow_redirects && location && keep_body && transfer->hop().body) {
      again = transfer->hop().body->Replay();
    }
    if (o.follow_redirects && location &&
        Follows(code, transfer->hop().method, transfer->hop().body != nullptr, again != nullptr)) {
      // The next hop starts as a copy of this one.
      Hop next = transfer->hop();
      if (!initial_url) initial_url = next.url;
      std::optional<std::string> target = Resolve(next.url, *location);
      if (!target) {
        transfer->Close();
        return fail(Refused(FailureKind::kOther, method, *initial_url,
                            fmt::format("failed to parse Location header \"{}\"", *location)));
      }
      const bool same_origin = CredentialsMayFollow(next.url, *target);
      if (request.same_origin_redirects_only && !same_origin) {
        transfer->Close();
        return fail(Refused(
            FailureKind::kRedirectRefused, method, next.url,
            fmt::format("the answer redirects to {}, another origin; a request that carries a "
                        "credential is not sent there",
                        text::Quote(redact::URL(*target)))));
      }
      if (redirects >= o.max_redirects) {
        transfer->Close();
        return fail(Refused(FailureKind::kTooManyRedirects, method, *target,
                            fmt::format("stopped after {} redirects", o.max_redirects)));
      }
      if (Error e = CheckScheme(method, *target)) {
        transfer->Close();
        return fail(e);
      }
      // Let a short body go so that the connection can serve the next request.
      char scrap[2048];
      for (size_t total = 0; total < sizeof scrap;) {
        io::ReadResult r = transfer->Read(scrap, sizeof scrap - total);
        if (r.error || r.n == 0) break;
        total += r.n;
      }
      transfer->Close();

      if (keep_body) {
        if (next.body) next.body = std::move(again);
      } else {
        // 301 and 302 follow only GET and HEAD, which stay; a 303 fetches the answer of any
        // other request with GET, without the request's body or the headers that describe it.
        if (next.method != "GET" && next.method != "HEAD") {
          next.method = "GET";
          std::erase_if(next.headers, [](const Header& h) { return IsContentHeader(h.name); });
        }
        next.body = nullptr;
        next.content_length.reset();
      }
      credentials = credentials && same_origin;
      if (!credentials) {
        std::erase_if(next.headers, [](const Header& h) { return IsSensitiveHeader(h.name); });
        next.send_basic_auth = false;
        // A user:password in the target would be basic authentication of its own.
        *target = internal::WithoutUserInfo(*target);
      }
      next.url = *target;
      Route(*impl_->shared, next);
      if (request.carries_platform_credential) {
        if (Error e = CheckPlatformCredentialRoute(method, next)) return fail(e);
      }
      hop = std::move(next);
      ++redirects;
      continue;
    }

    Response response;
    response.status_code = code;
    response.reason = transfer->reason();
    response.http_version = transfer->http_version();
    response.headers = transfer->TakeHeaders();
    bool gunzip = false;
    if (transfer->hop().added_gzip) {
      auto encoding = FindHeader(response.headers, "Content-Encoding");
      if (encoding && EqualFold(*encoding, "gzip")) {
        gunzip = true;
        std::erase_if(response.headers, [](const Header& h) {
          return EqualFold(h.name, "Content-Encoding") || EqualFold(h.name, "Content-Length");
        });
      }
    }
    response.body = internal::OpenBody(std::move(transfer), gunzip);
    if (o.max_body_bytes > 0) {
      response.body = std::make_shared<internal::BoundedBody>(response.body, o.max_body_bytes);
    }
    return Out{std::move(response), {}};
  }
}

std::string_view StatusText(int status_code) {
  switch (status_code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace platform::http
