/*
 * Pins which part of a token is decoded and which inputs are refused.
 */
#include "host-kit/quenlo/authentication/access_token.h"

#include <gtest/gtest.h>

namespace host_kit::quenlo::authentication {
namespace {

TEST(DecodeAccessTokenTest, DecodesTheSecondPartOnly) {
  // {"a":1} in URL-safe base64 without padding.
  auto decoded = DecodeAccessToken("Bearer x.eyJhIjoxfQ.sig.more.parts");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value, R"({"a":1})");
  // The "-" and "_" stand only in the URL-safe alphabet, and three characters decode to two bytes.
  auto url_safe = DecodeAccessToken("h.-_8.s");
  ASSERT_TRUE(url_safe.ok());
  EXPECT_EQ(url_safe.value, "\xfb\xff");
}

TEST(DecodeAccessTokenTest, RefusesShortTokensAndPadding) {
  // In "h.a.s" the lone "a" carries six bits, too few for a byte.
  for (const char* token : {"", "nodots", "one.dot", "h.eyJhIjoxfQ==.s", "h.a+b/.s", "h.a.s"}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(DecodeAccessToken(token).ok());
  }
}

}  // namespace
}  // namespace host_kit::quenlo::authentication
