#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/plain_client.h"
#include "platform/io/reader.h"

// The HTTP transport over libcurl that the kit's REST client and the core's base service send
// through. It adds nothing the caller did not ask for, except Host, Content-Length or
// Transfer-Encoding and, when enabled, Accept-Encoding: gzip.
namespace platform::http {

struct Header {
  std::string name;  // as written by the caller or as received
  std::string value;
};
using HeaderList = std::vector<Header>;

// First value under name, compared without regard to case; nullopt when absent.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);
// The same value in place (valid while the list is unchanged); nullptr when absent.
const std::string* FindHeaderValue(const HeaderList& headers, std::string_view name);
// Every value under name, compared without regard to case, in order.
std::vector<std::string> FindHeaders(const HeaderList& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http or https URL; the path is sent exactly as given
  HeaderList headers;
  // Absent for no body. Read once, while sending.
  std::shared_ptr<io::Reader> body;
  // Declared length of the body; absent sends a body as chunked.
  std::optional<int64_t> content_length;
  // Ends the exchange in flight when it ends (also while the answer body is being read).
  context::Context::Ptr ctx;
  // The request itself is a credential (a token request, a refresh, a login: its body carries a
  // key, a password or a refresh token): a redirect to another origin (one that the credentials
  // would not follow, see Client::Send) is not followed, and the exchange ends with a
  // kRedirectRefused error naming the refused address. Nothing is sent there.
  bool same_origin_redirects_only = false;
  // The request carries a credential of the platform (the host user's access or refresh token, a
  // UAA token or its refresh). Each hop goes only over https, or over http to a loopback address
  // with no proxy off the loopback, as the transport decides the hop's proxy; else the exchange
  // ends with a kCredentialRouteRefused error before the hop is sent (one whose first hop was
  // refused, with nothing of the request sent, is a RefusedByCredentialRule error).
  bool carries_platform_credential = false;
};

struct Response {
  int status_code = 0;
  std::string reason;        // the reason phrase as received (may be empty)
  std::string http_version;  // such as "HTTP/1.1"
  HeaderList headers;        // names as received, in order; of the final answer after redirects
  // The body, readable as it arrives. Always set (an empty body reads as the end at once).
  // Reading it to the end or closing it releases the connection.
  std::shared_ptr<io::Reader> body;
};

// What went wrong in a failed exchange. Carried as the error's payload.
enum class FailureKind {
  kOther,
  kCanceled,             // the request's context was cancelled
  kDeadlineExceeded,     // the request's context deadline passed
  kTimeout,              // a time limit of the client passed
  kTlsHandshakeTimeout,  // the TLS handshake took longer than ClientOptions::tls_handshake_timeout
  kConnect,              // could not connect (refused, unreachable, name not found)
  kUnknownAuthority,     // the certificate chain leads to no trusted authority
  kCertificateInvalid,   // another certificate failure: wrong name, expired, ...
  kTooManyRedirects,     // text ends in "stopped after N redirects"
  kUnsupportedScheme,    // text holds "unsupported protocol scheme"
  kInvalidRequest,       // refused before sending: a header value with CR, LF or NUL, ...
  kBodyRead,             // the request body stream failed
  kBodyTooLarge,         // the answer body went past ClientOptions::max_body_bytes
  kRedirectRefused,      // a redirect that the request may not follow (same_origin_redirects_only)
  kMalformedAnswer,      // the answer is no HTTP answer: its status line is malformed
  kCredentialRouteRefused,  // a hop that the rule for platform credentials does not let go
};

// Which failures are final: sending the request again would meet the same failure (a limit of
// the redirects, a scheme or a route that this side refuses, a peer that no trusted authority
// vouches for), so a retrying client reports them at once instead of sending the request again.
// The others may pass. Every kind is listed, with no default, so that a new kind is decided here.
constexpr bool IsFinal(FailureKind kind) {
  switch (kind) {
    case FailureKind::kTooManyRedirects:
    case FailureKind::kUnsupportedScheme:
    case FailureKind::kUnknownAuthority:
    case FailureKind::kRedirectRefused:
    case FailureKind::kCredentialRouteRefused:
      return true;
    case FailureKind::kOther:
    case FailureKind::kCanceled:          // the end of the request's context decides
    case FailureKind::kDeadlineExceeded:  // the end of the request's context decides
    case FailureKind::kTimeout:
    case FailureKind::kTlsHandshakeTimeout:
    case FailureKind::kConnect:
    case FailureKind::kCertificateInvalid:
    case FailureKind::kInvalidRequest:
    case FailureKind::kBodyRead:
    case FailureKind::kBodyTooLarge:
    case FailureKind::kMalformedAnswer:
      return false;
  }
  return false;
}

struct TransportFailure : error::ErrorPayload {
  explicit TransportFailure(FailureKind k) : kind(k) {}
  FailureKind kind;
};

// The failure of a request that carries a platform credential and was refused by the rule for
// platform credentials at its first hop, so that nothing of it was sent to any address.
struct CredentialRuleRefusal : TransportFailure {
  CredentialRuleRefusal() : TransportFailure(FailureKind::kCredentialRouteRefused) {}
};

// The kind of a failed exchange's error; kOther when it carries none.
FailureKind KindOf(const error::Error& err);
// True when err is the refusal of a request by the rule for platform credentials before anything
// of it was sent (a CredentialRuleRefusal); false for a redirect that the rule refused, whose
// first request went out.
bool RefusedByCredentialRule(const error::Error& err);
bool IsCertificateFailure(const error::Error& err);

struct BasicAuth {
  std::string username;
  std::string password;
};

// A client's settings; the defaults are those of the plain client (plain_client.h).
struct ClientOptions {
  bool verify_tls = kPlainClient.verify_tls;
  std::chrono::milliseconds connect_timeout = kPlainClient.connect_timeout;
  // Limit for the TLS handshake of a new connection, from its TCP connection on; zero for none
  // beyond connect_timeout. A build with test hooks may shorten it (TlsHandshakeTimeout).
  std::chrono::milliseconds tls_handshake_timeout = kPlainClient.tls_handshake_timeout;
  // How long a connection may stay idle in the client's pool and still be used again.
  std::chrono::milliseconds idle_timeout = kPlainClient.idle_timeout;
  // Limit for the whole exchange including the body; zero for none.
  std::chrono::milliseconds timeout{0};
  // Limit for a stalled transfer (no byte in this time); zero for none.
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = true;
  int max_redirects = kPlainClient.max_redirects;
  // Ask for gzip answers (when a non-HEAD request names neither Accept-Encoding nor Range) and
  // decompress them before the caller sees the body.
  bool transparent_gzip = kPlainClient.transparent_gzip;
  // The most bytes the reader of one answer body may have, counted after gzip decoding; zero for
  // no bound. A read past them fails with a kBodyTooLarge error and ends the exchange. A program
  // that holds whole answers in memory sets it far above any answer it expects, so that a
  // hostile or broken peer cannot make it exhaust memory.
  int64_t max_body_bytes = 0;
  // Proxies from the environment as libcurl reads it: http_proxy (lower case only), https_proxy
  // or HTTPS_PROXY, all_proxy or ALL_PROXY, no_proxy or NO_PROXY (platform/http/proxy.h tells
  // which one a request takes). Loopback addresses go through the proxy too unless no_proxy names
  // them. False goes direct whatever the environment says.
  bool proxy_from_environment = kPlainClient.proxy_from_environment;
  // Keep cookies set by answers and send them back, per client (libcurl's cookie engine, by the
  // cookie rules: domain and path, not the port).
  bool cookies = false;
  std::optional<BasicAuth> basic_auth;
};

// One HTTP client. Connections are reused between requests of the same client. Thread-safe:
// several threads may send through one client at once.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;

  // Sends the request and returns once the answer's status line and headers have arrived.
  // A transport failure gives an error with a TransportFailure payload and no response; its text
  // is <Method> "<url>": <cause> (Get "https://host/db": ...), with the password of the URL shown
  // as xxxxx (user:xxxxx@host) and every secret the program holds masked (see platform/redact).
  // Redirects (301, 302, 303, 307, 308 with a Location) are followed, at most max_redirects:
  // - 301 and 302 only after GET or HEAD, which they keep (a body is dropped); after any other
  //   method their answer is returned as it is, so that a write is never turned into a read;
  // - 303 after any method: the answer is fetched with GET (HEAD stays HEAD), without the body and
  //   the headers that describe it (Content-Type, Content-Encoding, ...);
  // - 307 and 308 keep method and body when the body can be had again (io::Reader::Replay: a text
  //   in memory), else their answer is returned as it is; so is their answer to a request other
  //   than GET and HEAD whose target is the URL just sent to (a Location of a fragment alone, or of
  //   that URL in any spelling that reads the same, see internal::Reading), so that a write is
  //   never sent again where it was just sent; a loop through other URLs ends at max_redirects.
  // The credentials of the request (Authorization, Proxy-Authorization, Cookie and Cookie2
  // headers, basic authentication, the URL's user information) go along only while each hop keeps
  // the scheme, host (with an IPv6 zone id) and port of the one before (a missing port is the
  // scheme's default), or upgrades http to https on the same host between the default ports; once
  // dropped they stay dropped. The URL's user information goes along to a target that names none
  // of its own. A request with same_origin_redirects_only ends with a
  // kRedirectRefused error instead of following a redirect that would drop them. The cookies of
  // ClientOptions::cookies are not the request's: libcurl's cookie engine adds those it holds to
  // each hop by the cookie rules (domain and path, Secure ones only over https), which ignore the
  // port. An answer of status 1xx is skipped.
  [[nodiscard]] error::Outcome<Response> Send(Request request);

  // The cookies this client holds, as "name=value" texts (for tests and the session login).
  std::vector<std::string> Cookies() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The most bytes a program reads of a token service's or a login's answer (after gzip decoding).
// A token, its refresh token and their claims take a few KiB; this leaves ample room and keeps a
// hostile token service from filling memory, the error text or a configuration file.
inline constexpr int64_t kMaxTokenAnswerBytes = 1 << 20;

// The body with the bound of ClientOptions::max_body_bytes on it: reads pass through until limit
// bytes have been given (counted after any gzip decoding, as the reader sees them); a read past
// them fails with a kBodyTooLarge error whose text names the bound, and closes the body, which
// ends the exchange and drops its connection. For callers that bound one exchange more tightly
// than their client does. limit must be positive.
std::shared_ptr<io::Reader> BoundBody(std::shared_ptr<io::Reader> body, int64_t limit);

// Standard reason phrase of an HTTP status code ("Not Found" for 404); empty for unknown codes.
std::string_view StatusText(int status_code);

// Checks a request method: an HTTP token. Empty error when it may be sent; else "net/http: invalid
// method ..." of kind kInvalidRequest.
[[nodiscard]] error::Error CheckMethod(std::string_view method);

// Checks a header's name and value for what must never be sent (CR, LF, NUL; a name that is not
// an HTTP token). Empty error when the header may be sent.
[[nodiscard]] error::Error CheckHeader(std::string_view name, std::string_view value);

}  // namespace platform::http
