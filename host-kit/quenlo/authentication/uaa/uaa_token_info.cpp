/*
 * Turns a UAA token into a UAATokenInfo: DecodeClaims decodes the token and runs the callback,
 * which names the claim behind each field.
 */
#include "host-kit/quenlo/authentication/uaa/uaa_token_info.h"

#include "host-kit/quenlo/authentication/access_token.h"

namespace host_kit::quenlo::authentication::uaa {

using common::types::FieldReader;

UAATokenInfo NewUAATokenInfo(std::string_view token) {
  return DecodeClaims<UAATokenInfo>(token, "UAATokenInfo", [](FieldReader& r, UAATokenInfo& info) {
    r.Text("user_name", &info.Username);
    r.Text("email", &info.Email);
    r.Text("user_id", &info.UserGUID);
    // Both times are JWT numeric dates, counted in seconds since the Unix epoch.
    r.UnixSeconds("exp", &info.Expiry);
    r.UnixSeconds("iat", &info.IssueAt);
  });
}

}  // namespace host_kit::quenlo::authentication::uaa
