/*
 * Checks NewIAMTokenInfo on made-up tokens: which claim reaches which field, which malformed
 * tokens give an empty record, and what the decoder tolerates. The payloads are built with
 * FakeJWT, or with Base64URL where the test needs an unusual number of parts or padding.
 */
#include "host-kit/quenlo/authentication/iam/iam_token_info.h"

#include <gtest/gtest.h>

#include "testing/fake_token.h"

namespace host_kit::quenlo::authentication::iam {
namespace {

using test_support::Base64URL;
using test_support::FakeJWT;

// Names each field of the record, the two times and the nested account included. A field added to
// IAMTokenInfo must be added here too, or a value left in it would go unnoticed.
bool AllEmpty(const IAMTokenInfo& info) {
  return info.IAMID.empty() && info.ID.empty() && info.RealmID.empty() && info.Identifier.empty() &&
         info.Firstname.empty() && info.Lastname.empty() && info.Fullname.empty() &&
         info.UserEmail.empty() && info.Accounts.AccountID.empty() &&
         info.Accounts.TazqAccountID.empty() && !info.Accounts.Valid && info.Subject.empty() &&
         info.SubjectType.empty() && info.Issuer.empty() && info.GrantType.empty() &&
         info.Scope.empty() && info.Expiry.IsZero() && info.IssueAt.IsZero();
}

TEST(IAMTokenInfoTest, ReadsEveryClaim) {
  std::string token = FakeJWT(
      R"({"iam_id":"user-1","id":"i","realmid":"r","identifier":"idf","given_name":"Ada",)"
      R"("family_name":"L","name":"Ada L","email":"ada@example.test",)"
      R"("account":{"bss":"acc","tazq":"tz","valid":true},"sub":"s","sub_type":"ServiceId",)"
      R"("iss":"issuer","grant_type":"password","scope":"openid","exp":1700000000,)"
      R"("iat":1690000000,"unknown":[1,2]})");
  // The type prefix stays on, so this also covers a token in the form an Authorization header
  // carries.
  IAMTokenInfo info = NewIAMTokenInfo("Bearer " + token);
  EXPECT_EQ(info.IAMID, "user-1");
  EXPECT_EQ(info.ID, "i");
  EXPECT_EQ(info.RealmID, "r");
  EXPECT_EQ(info.Identifier, "idf");
  EXPECT_EQ(info.Firstname, "Ada");
  EXPECT_EQ(info.Lastname, "L");
  EXPECT_EQ(info.Fullname, "Ada L");
  EXPECT_EQ(info.UserEmail, "ada@example.test");
  EXPECT_EQ(info.Accounts.AccountID, "acc");
  EXPECT_EQ(info.Accounts.TazqAccountID, "tz");
  EXPECT_TRUE(info.Accounts.Valid);
  EXPECT_EQ(info.Subject, "s");
  EXPECT_EQ(info.SubjectType, "ServiceId");
  EXPECT_EQ(info.Issuer, "issuer");
  EXPECT_EQ(info.GrantType, "password");
  EXPECT_EQ(info.Scope, "openid");
  EXPECT_EQ(info.Expiry.UnixSeconds(), 1700000000);
  EXPECT_EQ(info.IssueAt.UnixSeconds(), 1690000000);
}

TEST(IAMTokenInfoTest, UndecodableTokensGiveAnAllEmptyRecord) {
  const std::string good_payload = R"({"email":"a@b.c","exp":1})";
  // The first four rows break the framing: no parts, one part, two parts, and a padded payload.
  // The payload has 25 bytes, for which "==" is the regular base64 padding, and it is still
  // refused. The other rows have a fractional or exponent number, a claim of the wrong kind, a
  // payload that is no object, or no JSON. Where a readable email stands beside the bad claim, the
  // empty result shows that claims already read are dropped as well.
  const std::string rows[] = {
      "",
      "nodots",
      "one." + Base64URL(good_payload),
      "h." + Base64URL(good_payload) + "==.s",
      FakeJWT(R"({"email":"a@b.c","exp":1.5e9})"),
      FakeJWT(R"({"email":"a@b.c","exp":1.5})"),
      FakeJWT(R"({"email":"a@b.c","scope":["a"]})"),
      FakeJWT(R"({"email":"a@b.c","account":{"valid":"yes"}})"),
      FakeJWT(R"(["email"])"),
      FakeJWT("not json"),
  };
  for (const std::string& token : rows) {
    SCOPED_TRACE(token);
    EXPECT_TRUE(AllEmpty(NewIAMTokenInfo(token)));
  }
}

TEST(IAMTokenInfoTest, FivePartsDecodeTheSecondAndMissingExpiryIsTheZeroTime) {
  // Only the second part has to be decodable here; "a", "c", "d" and "e" are fillers.
  std::string token = "a." + Base64URL(R"({"email":"x@y.z","sub_type":"serviceid"})") + ".c.d.e";
  IAMTokenInfo info = NewIAMTokenInfo(token);
  EXPECT_EQ(info.UserEmail, "x@y.z");
  EXPECT_EQ(info.SubjectType, "serviceid");
  EXPECT_TRUE(info.Expiry.IsZero());
}

TEST(IAMTokenInfoTest, KeysMatchWithoutRegardToCase) {
  IAMTokenInfo info = NewIAMTokenInfo(FakeJWT(R"({"EMAIL":"up@case","Sub":"s"})"));
  EXPECT_EQ(info.UserEmail, "up@case");
  EXPECT_EQ(info.Subject, "s");
}

}  // namespace
}  // namespace host_kit::quenlo::authentication::iam
