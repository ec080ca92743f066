/*
 * Exercises parseJWT without a server or clock, on tokens built by the shared helpers or written
 * out by hand. Accepted tokens are checked by their two times, refused ones by their error text.
 * The outer segments are often just "h" and "s", which works because only the middle one is
 * decoded.
 */
#include <gtest/gtest.h>

#include "core/token_claims_internal.h"
#include "core/token_test_support.h"

namespace core {
namespace {

using token_test::Base64Url;
using token_test::Jwt;
using token_test::JwtWithPayload;

TEST(ParseJWTTest, ReadsExpiryAndIssueTime) {
  // Jwt takes the issue time first; the two values differ so that swapped claims would show.
  auto claims = parseJWT(Jwt(1000, 4600));
  ASSERT_TRUE(claims.ok()) << claims.error.Message();
  EXPECT_EQ(claims.value.IssuedAt, 1000);
  EXPECT_EQ(claims.value.ExpiresAt, 4600);
}

TEST(ParseJWTTest, AcceptsPaddedSegmentAndMissingClaims) {
  // {"exp":70} is 10 bytes: padded base64 ends in "==".
  std::string padded = platform::base64::Encode(R"({"exp":70})");
  // Guards the premise: without padding the test would prove nothing about it.
  ASSERT_EQ(padded.back(), '=');
  auto claims = parseJWT("h." + padded + ".s");
  ASSERT_TRUE(claims.ok()) << claims.error.Message();
  EXPECT_EQ(claims.value.ExpiresAt, 70);
  EXPECT_EQ(claims.value.IssuedAt, 0);
}

TEST(ParseJWTTest, Failures) {
  struct Row {
    std::string token;
    std::string message_prefix;
  };
  // In "ab$d" the bad character is at index 2; a lone "a" is an incomplete group, reported at its
  // start, 0.
  const Row rows[] = {
      {"only.two", "token contains an invalid number of segments"},
      {"a.b.c.d", "token contains an invalid number of segments"},
      {"", "token contains an invalid number of segments"},
      {"h.ab$d.s", "error decoding claims segment: illegal base64 data at input byte 2"},
      {"h.a.s", "error decoding claims segment: illegal base64 data at input byte 0"},
      {"h." + Base64Url("not json") + ".s", "error unmarshalling token: "},
      {"h." + Base64Url("[1,2]") + ".s", "error unmarshalling token: "},
      {JwtWithPayload(R"({"exp":"soon"})"), "error unmarshalling token: "},
      {JwtWithPayload(R"({"exp":1.5})"), "error unmarshalling token: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    auto claims = parseJWT(row.token);
    ASSERT_FALSE(claims.ok());
    EXPECT_EQ(claims.error.Message().substr(0, row.message_prefix.size()), row.message_prefix);
    // A trailing blank marks a row whose remaining text is the parser's or reader's own wording,
    // so only its presence is checked.
    if (row.message_prefix.back() == ' ') {
      EXPECT_GT(claims.error.Message().size(), row.message_prefix.size());
    } else {
      EXPECT_EQ(claims.error.Message(), row.message_prefix);
    }
  }
}

}  // namespace
}  // namespace core
