#pragma once

#include <string>
#include <string_view>

#include "host-kit/common/types/time.h"

namespace host_kit::quenlo::authentication::iam {

// The "account" claim of an identity token.
struct AccountsInfo {
  std::string AccountID;      // "bss"
  std::string TazqAccountID;  // "tazq"
  bool Valid = false;         // "valid"
};

// The claims of an identity token, read without verifying the token.
struct IAMTokenInfo {
  std::string IAMID;            // "iam_id"
  std::string ID;               // "id"
  std::string RealmID;          // "realmid"
  std::string Identifier;       // "identifier"
  std::string Firstname;        // "given_name"
  std::string Lastname;         // "family_name"
  std::string Fullname;         // "name"
  std::string UserEmail;        // "email"
  AccountsInfo Accounts;        // "account"
  std::string Subject;          // "sub"
  std::string SubjectType;      // "sub_type"
  std::string Issuer;           // "iss"
  std::string GrantType;        // "grant_type"
  std::string Scope;            // "scope"
  common::types::Time Expiry;   // "exp"
  common::types::Time IssueAt;  // "iat"
};

// The claims of the token (a type prefix such as "Bearer " does no harm); an all-empty record
// when the token cannot be decoded, also when a single claim has the wrong kind.
IAMTokenInfo NewIAMTokenInfo(std::string_view token);

}  // namespace host_kit::quenlo::authentication::iam
