#include "core/token_claims.h"

#include <gtest/gtest.h>

#include "core/token_test_support.h"

namespace core {
namespace {

using token_test::Base64Url;
using token_test::Jwt;
using token_test::JwtWithPayload;

TEST(ParseJWTTest, ReadsExpiryAndIssueTime) {
  auto claims = parseJWT(Jwt(1000, 4600));
  ASSERT_TRUE(claims.ok()) << claims.error.Message();
  EXPECT_EQ(claims.value.IssuedAt, 1000);
  EXPECT_EQ(claims.value.ExpiresAt, 4600);
}

TEST(ParseJWTTest, AcceptsPaddedSegmentAndMissingClaims) {
  // {"exp":70} is 10 bytes: padded base64 ends in "==".
  std::string padded = platform::json::EncodeBase64(R"({"exp":70})");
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
    if (row.message_prefix.back() == ' ') {
      EXPECT_GT(claims.error.Message().size(), row.message_prefix.size());
    } else {
      EXPECT_EQ(claims.error.Message(), row.message_prefix);
    }
  }
}

TEST(DecodeBase64GroupsTest, StopsAtTheFirstGroupThatDoesNotDecode) {
  struct Row {
    std::string text;
    Base64Alphabet alphabet;
    bool padding_optional;
    std::string bytes;
    std::optional<size_t> stopped_at;
  };
  const Row rows[] = {
      {"", Base64Alphabet::kStandard, false, "", std::nullopt},
      {"YWJj", Base64Alphabet::kStandard, false, "abc", std::nullopt},
      {"YWI=", Base64Alphabet::kStandard, false, "ab", std::nullopt},
      {"YQ==", Base64Alphabet::kStandard, false, "a", std::nullopt},
      // A last group without its padding stops the strict decoding after the groups before it.
      {"YWJjYQ", Base64Alphabet::kStandard, false, "abc", 4},
      {"YWJjYQ", Base64Alphabet::kStandard, true, "abca", std::nullopt},
      {"YWJjYWI", Base64Alphabet::kUrl, true, "abcab", std::nullopt},
      {"YWJj*WJj", Base64Alphabet::kStandard, false, "abc", 4},
      {"YQ==YWJj", Base64Alphabet::kStandard, false, "", 2},
      {"-_-_", Base64Alphabet::kUrl, false, "\xfb\xff\xbf", std::nullopt},
      {"-_-_", Base64Alphabet::kStandard, false, "", 0},
      {"YWJjY", Base64Alphabet::kUrl, true, "abc", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Base64Groups got = DecodeBase64Groups(row.text, row.alphabet, row.padding_optional);
    EXPECT_EQ(got.bytes, row.bytes);
    EXPECT_EQ(got.stopped_at, row.stopped_at);
  }
}

}  // namespace
}  // namespace core
