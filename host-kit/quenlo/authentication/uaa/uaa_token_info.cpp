#include "host-kit/quenlo/authentication/uaa/uaa_token_info.h"

#include "host-kit/common/types/json_fields.h"
#include "host-kit/quenlo/authentication/access_token.h"

namespace host_kit::quenlo::authentication::uaa {

using common::types::FieldReader;

UAATokenInfo NewUAATokenInfo(std::string_view token) {
  auto payload = DecodeAccessToken(token);
  if (!payload.ok()) return UAATokenInfo{};
  UAATokenInfo info;
  platform::error::Error err = common::types::DecodeRecord(std::string_view(payload.value),
                                                           "UAATokenInfo", [&](FieldReader& r) {
                                                             r.Text("user_name", &info.Username);
                                                             r.Text("email", &info.Email);
                                                             r.Text("user_id", &info.UserGUID);
                                                             r.UnixSeconds("exp", &info.Expiry);
                                                             r.UnixSeconds("iat", &info.IssueAt);
                                                           });
  if (err) return UAATokenInfo{};
  return info;
}

}  // namespace host_kit::quenlo::authentication::uaa
