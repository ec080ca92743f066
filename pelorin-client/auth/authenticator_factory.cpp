/*
 * Chooses the authenticator for the service that a credential key names. The one-argument form
 * reads the external configuration and passes it on to the other, which builds a session
 * authenticator for the COUCHDB_SESSION type and leaves every other case to the core factory.
 */
#include "pelorin-client/auth/authenticator_factory.h"

#include "core/authenticator_factory.h"
#include "core/token_properties.h"
#include "pelorin-client/auth/couchdb_session_authenticator.h"

namespace pelorin_client::auth {

using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

Outcome<std::shared_ptr<core::Authenticator>> GetAuthenticatorFromEnvironment(
    std::string_view credentialKey) {
  // Qualified: the core factory of the same name is found through the argument too.
  return auth::GetAuthenticatorFromEnvironment(core::ExternalConfig::Read(), credentialKey);
}

Outcome<std::shared_ptr<core::Authenticator>> GetAuthenticatorFromEnvironment(
    const core::ExternalConfig& config, std::string_view credentialKey) {
  auto properties = config.GetServiceProperties(credentialKey);
  if (!properties.ok()) return Fail<std::shared_ptr<core::Authenticator>>(properties.error);
  // A service without properties goes to the core as well, so its answer for that case is kept.
  if (!properties.value.has_value() ||
      !core::EqualFold(core::PropertyOrEmpty(*properties.value, "AUTH_TYPE"),
                       core::AuthTypeCouchDbSession)) {
    return core::GetAuthenticatorFromEnvironment(config, credentialKey);
  }
  auto made = NewCouchDbSessionAuthenticatorFromMap(&*properties.value);
  if (!made.ok()) return Fail<std::shared_ptr<core::Authenticator>>(made.error);
  // This has to precede the first login, which makes the HTTP client with the setting.
  if (core::ReadTruthValue(core::PropertyOrEmpty(*properties.value, "DISABLE_SSL"))) {
    made.value->SetDisableSSLVerification(true);
  }
  return Ok<std::shared_ptr<core::Authenticator>>(std::move(made.value));
}

}  // namespace pelorin_client::auth
