#pragma once

// Internal to platform/http: the redirect rules of Client::Send. Which answers are followed, where
// the next hop goes (its Location read once against the hop's parsed URL), how it differs from
// the one before (method, body, the credentials that go along) and which redirects end the
// exchange with an error.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/http/transfer.h"
#include "platform/http/url_handle.h"

namespace platform::http::internal {

// What a chain of hops keeps from one redirect to the next.
struct RedirectChain {
  std::string method;                      // the request's method, for error texts
  bool same_origin_only = false;           // Request::same_origin_redirects_only
  std::optional<std::string> initial_url;  // the request's own URL, once a redirect left it
  bool credentials = true;                 // the hops still carry the request's credentials
  int redirects = 0;                       // redirects followed so far
};

// What an answer means for the chain: the next hop to send, or none when the answer is the final
// one (no redirect, an empty or blank Location, a write sent back to the URL it was just sent to,
// or a redirect that is not followed); an error when the redirect is refused (a Location that
// does not parse, another origin for a same-origin request, too many redirects, a scheme that is
// neither http nor https). The next hop's URL is parsed already (Hop::parsed_url); the caller
// lets the answer go before sending the hop, whose route has not been decided yet (Route, hop.h).
struct NextHop {
  std::optional<Hop> hop;
  error::Error error;
};
NextHop FollowRedirect(const Transfer& answer, const ClientOptions& options, RedirectChain& chain);

// Whether a redirect answer of code to a request of method (with a body, which can be had again)
// is followed.
bool Follows(int code, const std::string& method, bool has_body, bool replayable);

// Whether a Location names no target at all: empty, or blanks and tabs alone. Such an answer is
// no redirect; it is the exchange's answer.
bool NamesNoTarget(std::string_view location);

// The headers that carry a credential for the origin they are sent to, so that a redirect to
// another origin drops them (compared without case).
bool IsSensitiveHeader(std::string_view name);

// The headers that describe a request's body, which a request without the body must not keep.
bool IsContentHeader(std::string_view name);

// Whether a request of method only reads (GET, HEAD); any other writes.
bool IsRead(std::string_view method);

}  // namespace platform::http::internal
