#include "platform/http/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/http/body_limit.h"
#include "platform/http/proxy.h"
#include "platform/http/redirect.h"
#include "platform/http/transfer.h"
#include "platform/http/url_handle.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace platform::http {
namespace {

using error::Error;
using internal::Hop;
using internal::Transfer;
using internal::TransportError;
using text::EqualFold;
using text::IsTokenChar;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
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
  return TransportError(FailureKind::kInvalidRequest, method, hop.url,
                        CredentialRouteText(kPlatformCredentialRule, "URL", hop.url, route));
}

// What is refused of a request before anything is sent: a method or header that must not be
// sent, a scheme other than http and https, a context that has ended already.
Error CheckRequest(const Request& request, const std::string& method) {
  const std::string& url = request.url;
  if (Error e = CheckMethod(method)) {
    return TransportError(FailureKind::kInvalidRequest, method, url, e.Message());
  }
  if (Error e = internal::CheckScheme(method, url)) return e;
  for (const Header& h : request.headers) {
    if (Error e = CheckHeader(h.name, h.value)) {
      return TransportError(FailureKind::kInvalidRequest, method, url, e.Message());
    }
  }
  if (request.ctx && request.ctx->Done()) {
    Error c = request.ctx->Err();
    return TransportError(internal::ContextFailureKind(c), method, url, c.Message());
  }
  return {};
}

// The request's first hop (its URL routed already), with Accept-Encoding: gzip added where the
// client decodes gzip answers.
void FillFirstHop(Request&& request, const std::string& method, const ClientOptions& o, Hop& hop) {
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
}

// Lets a short body go, so that the connection can serve the next hop, and ends the exchange.
void Drain(Transfer& transfer) {
  char scrap[2048];
  for (size_t total = 0; total < sizeof scrap;) {
    io::ReadResult r = transfer.Read(scrap, sizeof scrap - total);
    if (r.error || r.n == 0) break;
    total += r.n;
  }
  transfer.Close();
}

// The final answer for the caller: its head, and its body (gunzipped when this side asked for
// gzip, bounded by the client's bound) reading from the transfer.
Response AnswerOf(std::shared_ptr<Transfer> transfer, const ClientOptions& o) {
  Response response;
  response.status_code = transfer->status_code();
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
  return response;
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

namespace {

bool IsToken(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

}  // namespace

Error CheckMethod(std::string_view method) {
  if (IsToken(method)) return {};
  return Error(fmt::format("net/http: invalid method \"{}\"", method),
               std::make_shared<TransportFailure>(FailureKind::kInvalidRequest));
}

Error CheckHeader(std::string_view name, std::string_view value) {
  if (name.empty() || !IsToken(name)) {
    return Error(redact::Bounded(redact::Masker::kText,
                                 fmt::format("net/http: invalid header field name \"{}\"", name)),
                 std::make_shared<TransportFailure>(FailureKind::kInvalidRequest));
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error(
        redact::Bounded(redact::Masker::kText,
                        fmt::format("net/http: invalid header field value for \"{}\"", name)),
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
  const ClientOptions& o = options();
  internal::Shared& shared = *impl_->shared;
  auto fail = [](Error e) { return error::Fail<Response>(std::move(e)); };
  shared.secrets().Refresh();
  const std::string method = request.method.empty() ? "GET" : request.method;

  Hop hop;
  hop.url = request.url;
  // Before any text names the URL, what libcurl sends of its user information is held.
  Route(shared, hop);
  if (Error e = CheckRequest(request, method)) return fail(e);
  const bool platform_credential = request.carries_platform_credential;
  if (platform_credential) {
    if (Error e = CheckPlatformCredentialRoute(method, hop)) return fail(e);
  }
  std::optional<context::Clock::time_point> deadline;
  if (o.timeout.count() > 0) deadline = context::Clock::now() + o.timeout;
  const context::Context::Ptr ctx = request.ctx;
  internal::RedirectChain chain;
  chain.method = method;
  chain.same_origin_only = request.same_origin_redirects_only;
  FillFirstHop(std::move(request), method, o, hop);

  for (;;) {
    auto transfer = std::make_shared<Transfer>(impl_->shared, std::move(hop), ctx, deadline);
    if (Error e = transfer->Start()) return fail(e);
    internal::NextHop next = internal::FollowRedirect(*transfer, o, chain);
    if (next.error) {
      transfer->Close();
      return fail(next.error);
    }
    if (!next.hop) return error::Outcome<Response>{AnswerOf(std::move(transfer), o), {}};
    Drain(*transfer);
    Route(shared, *next.hop);
    if (platform_credential) {
      if (Error e = CheckPlatformCredentialRoute(method, *next.hop)) return fail(e);
    }
    hop = std::move(*next.hop);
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
