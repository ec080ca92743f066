/*
 * Checks NewUAATokenInfo with one readable token and three that fail to decode.
 */
#include "host-kit/quenlo/authentication/uaa/uaa_token_info.h"

#include <gtest/gtest.h>

#include "testing/fake_token.h"

namespace host_kit::quenlo::authentication::uaa {
namespace {

using test_support::FakeJWT;

TEST(UAATokenInfoTest, ReadsTheClaims) {
  // The prefix is part of the test: the access token is stored with its type in front and is
  // passed on in that form.
  UAATokenInfo info = NewUAATokenInfo(
      "bearer " + FakeJWT(R"({"user_name":"u","email":"e@x","user_id":"g","exp":20,"iat":10})"));
  EXPECT_EQ(info.Username, "u");
  EXPECT_EQ(info.Email, "e@x");
  EXPECT_EQ(info.UserGUID, "g");
  EXPECT_EQ(info.Expiry.UnixSeconds(), 20);
  EXPECT_EQ(info.IssueAt.UnixSeconds(), 10);
}

TEST(UAATokenInfoTest, AnyDecodingErrorGivesAnAllEmptyRecord) {
  // The last two tokens have a good user_name beside a claim of the wrong type, so an empty
  // Username below shows that a partly read record is dropped as a whole.
  for (const std::string& token : {std::string("x.y"), FakeJWT(R"({"user_name":"u","exp":"soon"})"),
                                   FakeJWT(R"({"user_name":"u","email":5})")}) {
    SCOPED_TRACE(token);
    UAATokenInfo info = NewUAATokenInfo(token);
    EXPECT_TRUE(info.Username.empty());
    EXPECT_TRUE(info.Email.empty());
    EXPECT_TRUE(info.UserGUID.empty());
    EXPECT_TRUE(info.Expiry.IsZero());
    EXPECT_TRUE(info.IssueAt.IsZero());
  }
}

}  // namespace
}  // namespace host_kit::quenlo::authentication::uaa
