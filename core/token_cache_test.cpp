#include "core/token_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  using token_test::kStart;
  struct Row {
    std::string name;
    token_test::TokenKind kind;
    bool renewal_succeeds;
    bool cache_emptied;  // after the renewal, until the next synchronous fetch
  };
  const Row rows[] = {
      {"identity service, renewal stored", {false}, true, false},
      {"identity service, renewal refused", {false}, false, false},
      {"Krellix, renewal stored", {true}, true, false},
      {"Krellix, renewal refused", {true}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedEnv env;
    env.ClearProxies();
    test_support::TestServer server;
    auto clock = platform::clock::FakeClock::AtUnixSeconds(kStart);
    // Tokens of 1000 s: due for renewal after 800 s.
    const std::string first = row.kind.Token("access-token-first-1", kStart, kStart + 1000);
    const std::string second = row.kind.Token("access-token-second-2", kStart + 801, kStart + 1801);
    std::shared_ptr<TokenAuthenticator> auth = row.kind.Make(server.url(), clock);
    ASSERT_NE(auth, nullptr);
    auth->cache().RunRenewalsInCallerThread(true);

    server.Enqueue(row.kind.Reply(first, kStart, kStart + 1000));
    ASSERT_EQ(token_test::AuthorizationOf(*auth), "Bearer " + first);
    ASSERT_EQ(server.request_count(), 1u);

    server.Enqueue(row.renewal_succeeds ? row.kind.Reply(second, kStart + 801, kStart + 1801)
                                        : CannedResponse::Text(503, "try later"));
    clock->SetUnixSeconds(kStart + 801);
    EXPECT_EQ(token_test::AuthorizationOf(*auth), "Bearer " + first);
    ASSERT_EQ(server.request_count(), 2u) << "the renewal ran before the request read on";

    std::shared_ptr<TokenData> left = auth->cache().getTokenData();
    if (row.cache_emptied) {
      EXPECT_EQ(left, nullptr);
      // The next request fetches synchronously.
      server.Enqueue(row.kind.Reply(second, kStart + 801, kStart + 1801));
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
