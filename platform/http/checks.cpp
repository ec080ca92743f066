#include "platform/http/checks.h"

#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/context/context.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace platform::http {
namespace {

using error::Error;

bool IsToken(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return text::IsTokenChar(static_cast<unsigned char>(c)); });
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

namespace internal {

Error CheckRequest(const Request& request, const std::string& method) {
  const std::string& url = request.url;
  if (Error e = CheckMethod(method)) {
    return TransportError(FailureKind::kInvalidRequest, method, url, e.Message());
  }
  if (Error e = CheckScheme(method, url)) return e;
  for (const Header& h : request.headers) {
    if (Error e = CheckHeader(h.name, h.value)) {
      return TransportError(FailureKind::kInvalidRequest, method, url, e.Message());
    }
  }
  if (request.ctx && request.ctx->Done()) {
    Error c = request.ctx->Err();
    return TransportError(ContextFailureKind(c), method, url, c.Message());
  }
  return {};
}

Error CheckScheme(const std::string& method, const std::string& url) {
  return SchemeRefusal(method, url, std::string_view(url).substr(0, url::SchemeSize(url)));
}

Error SchemeRefusal(const std::string& method, const std::string& url, std::string_view scheme) {
  const std::string lower = text::AsciiLower(std::string(scheme));
  if (lower == "http" || lower == "https") return {};
  return TransportError(FailureKind::kUnsupportedScheme, method, url,
                        fmt::format("unsupported protocol scheme \"{}\"", lower));
}

Error CheckPlatformCredentialRoute(const std::string& method, const Hop& hop, bool first_hop) {
  CredentialRoute route;
  route.proxy = hop.proxy;
  route.fault = CheckCredentialRoute(HostOf(hop.parsed_url.get()), hop.proxy);
  if (route.fault == CredentialRouteFault::kNone) return {};
  std::string text = ErrorText(method, hop.url, CredentialRouteText("URL", hop.url, route));
  if (first_hop) return Error(std::move(text), std::make_shared<CredentialRuleRefusal>());
  return Error(std::move(text),
               std::make_shared<TransportFailure>(FailureKind::kCredentialRouteRefused));
}

Error TransportError(FailureKind kind, const std::string& method, const std::string& url,
                     const std::string& cause) {
  return Error(ErrorText(method, url, cause), std::make_shared<TransportFailure>(kind));
}

std::string ErrorText(const std::string& method, const std::string& url, const std::string& cause) {
  std::string op = method;
  if (!op.empty()) {
    std::transform(op.begin() + 1, op.end(), op.begin() + 1,
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // The cause may be libcurl's words or a peer's, quoting what the program holds (a proxy
  // setting's password, a key): the whole text is masked as free text.
  return redact::Bounded(
      redact::Masker::kText,
      fmt::format("{} {}: {}", op, text::Quote(redact::Bounded(redact::Masker::kURL, url)), cause));
}

FailureKind ContextFailureKind(const Error& ctx_error) {
  return ctx_error.Message() == context::kDeadlineExceeded ? FailureKind::kDeadlineExceeded
                                                           : FailureKind::kCanceled;
}

FailureKind CertificateFailureKind(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return FailureKind::kUnknownAuthority;
    default:
      return FailureKind::kCertificateInvalid;
  }
}

}  // namespace internal
}  // namespace platform::http
