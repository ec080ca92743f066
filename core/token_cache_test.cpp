#include "core/token_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/iam_authenticator.h"
#include "core/krellix_authenticator.h"
#include "core/token_cache_internal.h"
#include "core/token_test_support.h"
#include "platform/clock/clock.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "testing/test_server.h"

namespace core {
namespace {

using platform::text::kErrorBodyPrefix;

// The error texts made of a token service's words mask every held secret before they are cut,
// so that no piece of one is left where the cut falls inside it; the refused reply keeps the body
// as received.
TEST(TokenReplyErrorsTest, HeldSecretsAreMaskedBeforeTheCut) {
  const std::string secret = "token-cache-held-secret-1";
  platform::redact::Secrets held;
  held.Hold(secret);
  struct Row {
    std::string name;
    std::string words;
    std::string want;  // the text made of them, before the prefix of UnmarshalReplyError
  };
  const std::string pad(kErrorBodyPrefix - 10, 'p');
  const Row rows[] = {
      {"quoted whole", "key " + secret + " quoted", "key [REDACTED] quoted"},
      {"across the cut", pad + secret + " and more", pad + "[REDACTED] and more"},
      {"no secret", "plain words", "plain words"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TokenReply reply;
    reply.status = 400;
    reply.body = row.words;
    platform::error::Error refused = RefusedReplyError(reply, row.words);
    EXPECT_EQ(refused.Message(), platform::text::BoundedPrefix(row.want, kErrorBodyPrefix));
    EXPECT_EQ(refused.Message().find(secret.substr(0, 10)), std::string::npos);
    auto payload = refused.Payload<AuthenticationError>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->Response->RawResult, row.words);

    platform::error::Error unmarshal = UnmarshalReplyError(platform::error::Error(row.words));
    EXPECT_EQ(unmarshal.Message(), "error unmarshalling authentication response: " +
                                       platform::text::BoundedPrefix(row.want, kErrorBodyPrefix));
  }
}

// A request that starts a renewal goes out with the token it found valid, even when the renewal
// ends (stores a new token, or empties the cache) before the request reads on: here the renewal
// runs to its end in the request's own thread. The next request takes what the renewal left.
TEST(TokenCacheDecisionTest, TheTokenARequestStartedWithIsTheTokenItUses) {
  using test_support::CannedResponse;
  using token_test::Jwt;
  using token_test::kStart;
  struct Row {
    std::string name;
    bool krellix;
    bool renewal_succeeds;
    bool cache_emptied;  // after the renewal, until the next synchronous fetch
  };
  const Row rows[] = {
      {"identity service, renewal stored", false, true, false},
      {"identity service, renewal refused", false, false, false},
      {"Krellix, renewal stored", true, true, false},
      {"Krellix, renewal refused", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedEnv env;
    env.ClearProxies();
    test_support::TestServer server;
    auto clock = platform::clock::FakeClock::AtUnixSeconds(kStart);
    // Tokens of 1000 s: due for renewal after 800 s.
    const std::string first = row.krellix ? Jwt(kStart, kStart + 1000) : "access-token-first-1";
    const std::string second =
        row.krellix ? Jwt(kStart + 801, kStart + 1801) : "access-token-second-2";
    const auto reply = [&row](const std::string& token, int64_t expiration) {
      return row.krellix
                 ? CannedResponse::Json(200, R"({"token":")" + token + R"("})")
                 : CannedResponse::Json(200, token_test::IamReplyBody(token, 1000, expiration));
    };
    std::shared_ptr<TokenAuthenticator> auth;
    if (row.krellix) {
      auto made = newAuthenticator(server.url(), "user-1", "password-1", "", false, {});
      ASSERT_TRUE(made.ok()) << made.error.Message();
      auth = made.value;
    } else {
      auto made = NewIamAuthenticator("apikey-1", server.url(), "", "", false, {});
      ASSERT_TRUE(made.ok()) << made.error.Message();
      auth = made.value;
    }
    auth->SetClock(clock);
    auth->cache().RunRenewalsInCallerThread(true);

    server.Enqueue(reply(first, kStart + 1000));
    ASSERT_EQ(token_test::AuthorizationOf(*auth), "Bearer " + first);
    ASSERT_EQ(server.request_count(), 1u);

    server.Enqueue(row.renewal_succeeds ? reply(second, kStart + 1801)
                                        : CannedResponse::Text(503, "try later"));
    clock->SetUnixSeconds(kStart + 801);
    EXPECT_EQ(token_test::AuthorizationOf(*auth), "Bearer " + first);
    ASSERT_EQ(server.request_count(), 2u) << "the renewal ran before the request read on";

    std::shared_ptr<TokenData> left = auth->cache().getTokenData();
    if (row.cache_emptied) {
      EXPECT_EQ(left, nullptr);
      // The next request fetches synchronously.
      server.Enqueue(reply(second, kStart + 1801));
    } else {
      ASSERT_NE(left, nullptr);
      EXPECT_EQ(left->AccessToken, row.renewal_succeeds ? second : first);
    }
    const std::string next = row.renewal_succeeds || row.cache_emptied ? second : first;
    EXPECT_EQ(token_test::AuthorizationOf(*auth), "Bearer " + next);
    EXPECT_EQ(server.request_count(), row.cache_emptied ? 3u : 2u);
  }
}

}  // namespace
}  // namespace core
