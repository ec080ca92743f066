/*
 * Turns the configured properties of a service into one authenticator. The lookup by name reads
 * the external configuration, takes the service's properties from it and passes them to
 * AuthenticatorFromProperties, which picks the scheme and lets that scheme's FromMap function fill
 * and check it. There are three results: an authenticator, an error, or a null pointer without an
 * error when nothing is configured, so callers must test the pointer as well as ok().
 */
#include "core/authenticator_factory.h"

#include <fmt/format.h>

#include <cctype>

#include "core/external_config.h"
#include "core/iam_authenticator.h"
#include "core/krellix_authenticator.h"
#include "core/token_properties.h"

namespace core {

using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

namespace {

// Widens a scheme's own pointer type to the base class, handing its error on unchanged.
template <class T>
Outcome<std::shared_ptr<Authenticator>> AsAuthenticator(Outcome<std::shared_ptr<T>> made) {
  if (!made.ok()) return Fail<std::shared_ptr<Authenticator>>(made.error);
  return Ok<std::shared_ptr<Authenticator>>(std::move(made.value));
}

}  // namespace

Outcome<std::shared_ptr<Authenticator>> AuthenticatorFromProperties(
    const ServiceProperties& properties) {
  std::string authType = PropertyOrEmpty(properties, "AUTH_TYPE");
  // The default is set before the comparisons, so a service with only APIKEY gets IAM, and one
  // with only URL fails for its missing ApiKey.
  if (authType.empty()) authType = AuthTypeIam;
  if (EqualFold(authType, AuthTypeBasic)) {
    return AsAuthenticator(newBasicAuthenticatorFromMap(&properties));
  }
  if (EqualFold(authType, AuthTypeBearerToken)) {
    return AsAuthenticator(newBearerTokenAuthenticatorFromMap(&properties));
  }
  if (EqualFold(authType, AuthTypeIam)) {
    return AsAuthenticator(newIamAuthenticatorFromMap(&properties));
  }
  if (EqualFold(authType, AuthTypeKrlx)) {
    return AsAuthenticator(newKrellixAuthenticatorFromMap(&properties));
  }
  if (EqualFold(authType, AuthTypeNoAuth)) {
    return Ok<std::shared_ptr<Authenticator>>(NewNoAuthAuthenticator());
  }
  // COUCHDB_SESSION ends here too, although it has a constant: this factory has no branch for it.
  // The message quotes the type as configured.
  return Fail<std::shared_ptr<Authenticator>>(
      Error(fmt::format("Unrecognized authentication type: {}", authType)));
}

Outcome<std::shared_ptr<Authenticator>> GetAuthenticatorFromEnvironment(
    std::string_view credentialKey) {
  return GetAuthenticatorFromEnvironment(ExternalConfig::Read(), credentialKey);
}

Outcome<std::shared_ptr<Authenticator>> GetAuthenticatorFromEnvironment(
    const ExternalConfig& config, std::string_view credentialKey) {
  auto properties = config.GetServiceProperties(credentialKey);
  // A failed read, an unknown service and an empty map all leave here. Only the first carries an
  // error; for the others properties.error is empty, which makes the null result count as ok().
  if (!properties.ok() || !properties.value.has_value() || properties.value->empty()) {
    return Outcome<std::shared_ptr<Authenticator>>{nullptr, properties.error};
  }
  return AuthenticatorFromProperties(*properties.value);
}

}  // namespace core
