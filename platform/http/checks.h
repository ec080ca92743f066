#pragma once

// Internal to platform/http: what the transport refuses to send, and the text of every failure it
// gives back. A request is checked before its first hop (method, scheme, headers, its context);
// each hop of one that carries a platform credential is checked where it would go; a failure
// reads <Method> "<url>": <cause>, masked.

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/hop.h"
#include "platform/http/http.h"

namespace platform::http::internal {

// What is refused of a request before anything is sent: a method or header that must not be
// sent, a scheme other than http and https, a context that has ended already.
error::Error CheckRequest(const Request& request, const std::string& method);

// A refusal of url unless scheme (read from it) is http or https, in any case.
error::Error SchemeRefusal(const std::string& method, const std::string& url,
                           std::string_view scheme);
// The same for the scheme url's text starts with (url::SchemeSize).
error::Error CheckScheme(const std::string& method, const std::string& url);

// A hop of a request that carries a platform credential goes only where the rule lets it, as the
// hop's URL and proxy were decided for libcurl (Route): else a kCredentialRouteRefused error. The
// refusal of the first hop (a CredentialRuleRefusal) says that nothing of the request was sent.
error::Error CheckPlatformCredentialRoute(const std::string& method, const Hop& hop,
                                          bool first_hop);

// The text of a failed exchange: <Method> "<url>": <cause>, masked as free text (held secrets,
// URL passwords).
std::string ErrorText(const std::string& method, const std::string& url, const std::string& cause);
// The error of an exchange that failed or was refused: ErrorText with a TransportFailure of kind.
error::Error TransportError(FailureKind kind, const std::string& method, const std::string& url,
                            const std::string& cause);
// The kind of an exchange that its context ended (ctx_error is the context's Err()):
// kDeadlineExceeded when the deadline passed, else kCanceled.
FailureKind ContextFailureKind(const error::Error& ctx_error);
// Which certificate failure an OpenSSL verification result names.
FailureKind CertificateFailureKind(long verify_result);

}  // namespace platform::http::internal
