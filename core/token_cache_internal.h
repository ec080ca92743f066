#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "core/token_cache.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/json/json.h"

// The pieces of the identity-service and Krellix token exchanges that only the core's token
// authenticators use.
namespace core {

// Renewal time of a token that expires at expiration after lifetime seconds: 20% of the
// lifetime (computed in double precision and truncated toward zero) before the expiry. Values
// beyond the 64-bit range saturate.
int64_t RenewalTime(int64_t expiration, double lifetime);

// The token to cache: access_token, expiring at expiration after lifetime seconds and due for
// renewal at RenewalTime.
std::shared_ptr<TokenData> CachedToken(std::string access_token, int64_t expiration,
                                       double lifetime);

// The HTTP client of token and login requests: an overall time-out of 30 seconds, and
// certificate checks skipped only when disable_ssl_verification is set.
std::shared_ptr<platform::http::Client> NewTokenClient(bool disable_ssl_verification);

// A text member of a token reply and the field it is read into (empty when absent).
struct ReplyTextMember {
  const char* name;
  std::string* field;
};

// Parses body as a JSON object and reads the text members given; the reader's complaint on
// failure.
[[nodiscard]] platform::error::Outcome<platform::json::Json> ParseReplyObject(
    const std::string& body, std::initializer_list<ReplyTextMember> members);

// The error of a 2xx token reply that could not be read:
// "error unmarshalling authentication response: <complaint>", the complaint with every held secret
// masked, then shortened to its first platform::text::kErrorBodyPrefix bytes.
platform::error::Error UnmarshalReplyError(const platform::error::Error& complaint);

// One token request: sends request and reads a 2xx answer's body with decode (a complaint of
// decode becomes UnmarshalReplyError); any other answer is refused with the text
// refusal(reply), bounded by RefusedReplyError. A transport failure, and an answer past the bound
// of SendTokenRequest, are returned unchanged.
template <class Reply, class Decode, class Refusal>
[[nodiscard]] platform::error::Outcome<Reply> ExchangeToken(platform::http::Client& client,
                                                            platform::http::Request request,
                                                            Decode decode, Refusal refusal) {
  platform::error::Outcome<TokenReply> sent = SendTokenRequest(client, std::move(request));
  if (!sent.ok()) return platform::error::Fail<Reply>(sent.error);
  const TokenReply& reply = sent.value;
  if (reply.status >= 200 && reply.status <= 299) {
    platform::error::Outcome<Reply> decoded = decode(reply.body);
    if (!decoded.ok()) return platform::error::Fail<Reply>(UnmarshalReplyError(decoded.error));
    return decoded;
  }
  return platform::error::Fail<Reply>(RefusedReplyError(reply, refusal(reply)));
}

// A token cache's fetch: one token request through request, its reply made into the token to
// cache through make.
template <class Request, class Make>
TokenCache::Fetch FetchThrough(Request request, Make make) {
  return [request = std::move(request),
          make = std::move(make)](const platform::context::Context::Ptr& ctx)
             -> platform::error::Outcome<std::shared_ptr<TokenData>> {
    auto reply = request(ctx);
    if (!reply.ok()) return platform::error::Fail<std::shared_ptr<TokenData>>(reply.error);
    return make(reply.value);
  };
}

}  // namespace core
