#include "pelorin-client/auth/authenticator_factory.h"

#include <cctype>

#include "core/authenticator_factory.h"
#include "core/external_config.h"
#include "core/token_properties.h"
#include "pelorin-client/auth/couchdb_session_authenticator.h"

namespace pelorin_client::auth {

using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

namespace {

bool IsSessionType(std::string_view authType) {
  std::string_view want = core::AuthTypeCouchDbSession;
  if (authType.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authType[i])) !=
        std::tolower(static_cast<unsigned char>(want[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Outcome<std::shared_ptr<core::Authenticator>> GetAuthenticatorFromEnvironment(
    std::string_view credentialKey) {
  auto properties = core::GetServiceProperties(credentialKey);
  if (!properties.ok()) return Fail<std::shared_ptr<core::Authenticator>>(properties.error);
  if (!properties.value.has_value() ||
      !IsSessionType(core::PropertyOrEmpty(*properties.value, "AUTH_TYPE"))) {
    return core::GetAuthenticatorFromEnvironment(credentialKey);
  }
  auto made = NewCouchDbSessionAuthenticatorFromMap(&*properties.value);
  if (!made.ok()) return Fail<std::shared_ptr<core::Authenticator>>(made.error);
  if (core::ReadTruthValue(core::PropertyOrEmpty(*properties.value, "DISABLE_SSL"))) {
    made.value->SetDisableSSLVerification(true);
  }
  return Ok<std::shared_ptr<core::Authenticator>>(std::move(made.value));
}

}  // namespace pelorin_client::auth
