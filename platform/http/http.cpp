#include "platform/http/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// Parses the hop's URL once (where the redirect rules have not), decides its proxy and holds the
// user information of both, so that the hop's libcurl handle gets exactly what was read and held:
// the URL and the proxy setting chosen for it (or handed to libcurl as unusable) as texts may
// quote them, and what libcurl sends of them.
void Route(internal::Shared& shared, Hop& hop) {
  if (!hop.parsed_url) hop.parsed_url = internal::ParseRequestURL(hop.url);
  hop.proxy = internal::DecideProxy(hop.parsed_url.get(), shared.options().proxy_from_environment);
  internal::ClientSecrets& secrets = shared.secrets();
  secrets.HoldUserInfo(hop.url);
  if (hop.proxy.proxy) secrets.HoldUserInfo(hop.proxy.proxy->setting);
  if (hop.proxy.unusable_setting) secrets.HoldUserInfo(*hop.proxy.unusable_setting);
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
// the hop's URL and proxy were decided for libcurl. The refusal of the first hop says that
// nothing of the request was sent.
Error CheckPlatformCredentialRoute(const std::string& method, const Hop& hop, bool first_hop) {
  CredentialRoute route;
  route.proxy = hop.proxy;
  route.fault = CheckCredentialRoute(internal::HostOf(hop.parsed_url.get()), hop.proxy);
  if (route.fault == CredentialRouteFault::kNone) return {};
  std::string text =
      internal::ErrorText(method, hop.url, CredentialRouteText("URL", hop.url, route));
  if (first_hop) return Error(std::move(text), std::make_shared<CredentialRuleRefusal>());
  return Error(std::move(text),
               std::make_shared<TransportFailure>(FailureKind::kCredentialRouteRefused));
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

bool RefusedByCredentialRule(const error::Error& err) {
  return err.Payload<CredentialRuleRefusal>() != nullptr;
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
  const std::string method = request.method.empty() ? "GET" : request.method;

  Hop hop;
  hop.url = request.url;
  // Before any text names the URL, what libcurl sends of its user information is held.
  Route(shared, hop);
  if (Error e = CheckRequest(request, method)) return fail(e);
  const bool platform_credential = request.carries_platform_credential;
  if (platform_credential) {
    if (Error e = CheckPlatformCredentialRoute(method, hop, /*first_hop=*/true)) return fail(e);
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
      if (Error e = CheckPlatformCredentialRoute(method, *next.hop, /*first_hop=*/false)) {
        return fail(e);
      }
    }
    hop = std::move(*next.hop);
  }
}

namespace {

struct StatusPhrase {
  int code;
  std::string_view text;
};

// The standard reason phrases, by code in ascending order.
constexpr StatusPhrase kStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(std::is_sorted(std::begin(kStatusPhrases), std::end(kStatusPhrases),
                             [](const StatusPhrase& a, const StatusPhrase& b) {
                               return a.code < b.code;
                             }));

}  // namespace

std::string_view StatusText(int status_code) {
  const auto* it =
      std::lower_bound(std::begin(kStatusPhrases), std::end(kStatusPhrases), status_code,
                       [](const StatusPhrase& phrase, int code) { return phrase.code < code; });
  if (it == std::end(kStatusPhrases) || it->code != status_code) return "";
  return it->text;
}

}  // namespace platform::http
