/*
 * Fills an IAMTokenInfo from the claims of an identity token. The callback given to DecodeClaims
 * pairs each JSON key with the field that takes its value and with the kind that the value must
 * have.
 */
#include "host-kit/quenlo/authentication/iam/iam_token_info.h"

#include "host-kit/quenlo/authentication/access_token.h"

namespace host_kit::quenlo::authentication::iam {

using common::types::FieldReader;

IAMTokenInfo NewIAMTokenInfo(std::string_view token) {
  return DecodeClaims<IAMTokenInfo>(token, "IAMTokenInfo", [](FieldReader& r, IAMTokenInfo& info) {
    r.Text("iam_id", &info.IAMID);
    r.Text("id", &info.ID);
    r.Text("realmid", &info.RealmID);
    r.Text("identifier", &info.Identifier);
    r.Text("given_name", &info.Firstname);
    r.Text("family_name", &info.Lastname);
    r.Text("name", &info.Fullname);
    r.Text("email", &info.UserEmail);
    // The inner reader sees the members of "account", yet writes into the same info, captured by
    // reference.
    r.Record("account", "AccountsInfo", [&](FieldReader& a) {
      a.Text("bss", &info.Accounts.AccountID);
      a.Text("tazq", &info.Accounts.TazqAccountID);
      a.Bool("valid", &info.Accounts.Valid);
    });
    r.Text("sub", &info.Subject);
    r.Text("sub_type", &info.SubjectType);
    r.Text("iss", &info.Issuer);
    r.Text("grant_type", &info.GrantType);
    r.Text("scope", &info.Scope);
    // Whole seconds are expected: 1700000000 is read, while 1.5 empties the whole record.
    r.UnixSeconds("exp", &info.Expiry);
    r.UnixSeconds("iat", &info.IssueAt);
  });
}

}  // namespace host_kit::quenlo::authentication::iam
