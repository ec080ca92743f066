#include "core/token_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "core/token_cache_internal.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"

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

}  // namespace
}  // namespace core
