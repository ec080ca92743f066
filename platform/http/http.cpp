#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/http/answer.h"
#include "platform/http/checks.h"
#include "platform/http/hop.h"
#include "platform/http/redirect.h"
#include "platform/http/transfer.h"
#include "platform/text/text.h"

namespace platform::http {
namespace {

using error::Error;
using internal::Hop;
using internal::Transfer;
using text::EqualFold;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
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

// The road of a request, in one direction: its first hop routed (hop.cpp) and checked
// (checks.cpp); then each hop sent (transfer.cpp) and its answer read for a redirect
// (redirect.cpp), whose next hop is routed and checked in turn, until an answer is the caller's
// (answer.cpp).
error::Outcome<Response> Client::Send(Request request) {
  const ClientOptions& o = options();
  internal::Shared& shared = *impl_->shared;
  auto fail = [](Error e) { return error::Fail<Response>(std::move(e)); };
  const std::string method = request.method.empty() ? "GET" : request.method;
  const bool platform_credential = request.carries_platform_credential;

  Hop hop;
  hop.url = request.url;
  // Before any text names the URL, what libcurl sends of its user information is held.
  internal::Route(o, shared.secrets(), hop);
  if (Error e = internal::CheckRequest(request, method)) return fail(e);
  if (platform_credential) {
    if (Error e = internal::CheckPlatformCredentialRoute(method, hop, /*first_hop=*/true)) {
      return fail(e);
    }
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
    if (!next.hop) return error::Outcome<Response>{internal::AnswerOf(std::move(transfer), o), {}};
    internal::Drain(*transfer);
    internal::Route(o, shared.secrets(), *next.hop);
    if (platform_credential) {
      if (Error e =
              internal::CheckPlatformCredentialRoute(method, *next.hop, /*first_hop=*/false)) {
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
