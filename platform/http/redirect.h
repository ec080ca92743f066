#pragma once

// Internal to platform/http: the redirect rules of Client::Send. Which answers are followed, how
// the next hop differs from the one before (method, body, the credentials that go along) and
// which redirects end the exchange with an error.

#include <optional>
#include <string>

#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/http/transfer.h"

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
// one (no redirect, or one that is not followed); an error when the redirect is refused (a
// Location that does not parse, another origin for a same-origin request, too many redirects, a
// scheme that is neither http nor https). The caller lets the answer go before sending the hop,
// whose URL has not been routed yet (see Route in http.cpp).
struct NextHop {
  std::optional<Hop> hop;
  error::Error error;
};
NextHop FollowRedirect(const Transfer& answer, const ClientOptions& options, RedirectChain& chain);

// Whether a redirect answer of code to a request of method (with a body, which can be had again)
// is followed.
bool Follows(int code, const std::string& method, bool has_body, bool replayable);

// The headers that describe a request's body, which a request without the body must not keep.
bool IsContentHeader(std::string_view name);

}  // namespace platform::http::internal
