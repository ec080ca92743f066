/*
 * Makes the basic, bearer-token and no-auth authenticators, with the errors and the header edit
 * they share. The FromMap functions refuse a null map, read their properties and hand them to the
 * plain New functions, which give back either a checked authenticator or a null pointer with the
 * first problem. Secrets are registered in the constructors, so they are already masked while the
 * settings are being checked. Authenticate checks nothing again: it writes Authorization from
 * fields fixed at construction.
 */
#include "core/authenticator.h"

#include <fmt/printf.h>
#include <strings.h>

#include "core/token_properties.h"
#include "core/utils.h"
#include "platform/http/authorization.h"

namespace core {

using platform::error::Error;

Error RequiredPropertyError(std::string_view name) {
  return Error(fmt::sprintf(ERRORMSG_PROP_MISSING, std::string(name)));
}

Error InvalidPropertyError(std::string_view name) {
  return Error(fmt::sprintf(ERRORMSG_PROP_INVALID, std::string(name)));
}

Error ExclusivePropertiesError(std::string_view first, std::string_view second) {
  return Error(
      fmt::sprintf(ERRORMSG_EXCLUSIVE_PROPS_ERROR, std::string(first), std::string(second)));
}

// The new error repeats err's text as it stands, never as a printf format, so a "%s" in a
// service's answer survives. BaseService's authenticate step reads the payload back to return the
// refused reply beside the error.
Error NewAuthenticationError(std::shared_ptr<DetailedResponse> response, Error err) {
  auto payload = std::make_shared<AuthenticationError>();
  payload->Response = std::move(response);
  payload->Err = err;
  return Error(err.Message(), std::move(payload));
}

void SetRequestHeader(platform::http::HeaderList& headers, std::string_view name,
                      std::string value) {
  // Equal lengths are required first: they keep "Auth" from matching "Authorization" and bound
  // strncasecmp, since a string_view need not end in a zero byte. Erasing before the push leaves
  // exactly one value under the name.
  std::erase_if(headers, [&](const platform::http::Header& h) {
    return h.name.size() == name.size() &&
           strncasecmp(h.name.data(), name.data(), name.size()) == 0;
  });
  headers.push_back({std::string(name), std::move(value)});
}

BasicAuthenticator::BasicAuthenticator(std::string username, std::string password)
    : Username(std::move(username)), Password(std::move(password)) {
  // The fields never change, so what is held at construction stays right.
  secrets_.HoldBasic(Username, Password);
}

Error BasicAuthenticator::Authenticate(platform::http::Request& request) {
  SetRequestHeader(request.headers, "Authorization",
                   platform::http::BasicAuthorization(Username, Password));
  return {};
}

// Both fields are tested for being present before either is tested for its characters: user "{u"
// with an empty password reports the missing Password, not the invalid Username.
Error BasicAuthenticator::Validate() {
  if (Username.empty()) return RequiredPropertyError("Username");
  if (Password.empty()) return RequiredPropertyError("Password");
  if (HasBadFirstOrLastChar(Username)) return InvalidPropertyError("Username");
  if (HasBadFirstOrLastChar(Password)) return InvalidPropertyError("Password");
  return {};
}

BearerTokenAuthenticator::BearerTokenAuthenticator(std::string bearerToken)
    : BearerToken(std::move(bearerToken)) {
  secrets_.Hold(BearerToken);
}

Error BearerTokenAuthenticator::Authenticate(platform::http::Request& request) {
  SetRequestHeader(request.headers, "Authorization", fmt::format("Bearer {}", BearerToken));
  return {};
}

Error BearerTokenAuthenticator::Validate() {
  if (BearerToken.empty()) return RequiredPropertyError("BearerToken");
  return {};
}

platform::error::Outcome<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticator(
    std::string username, std::string password) {
  // The object is built before it is checked; when Validate refuses it, the last pointer goes and
  // its held secrets go with it.
  return Validated(std::make_shared<BasicAuthenticator>(std::move(username), std::move(password)));
}

platform::error::Outcome<std::shared_ptr<BasicAuthenticator>> newBasicAuthenticatorFromMap(
    const ServiceProperties* properties) {
  if (properties == nullptr) return {nullptr, Error(ERRORMSG_PROPS_MAP_NIL)};
  // An absent property arrives as an empty string, so an empty map ends in the same "Username is
  // required" error as an empty name.
  return NewBasicAuthenticator(PropertyOrEmpty(*properties, "USERNAME"),
                               PropertyOrEmpty(*properties, "PASSWORD"));
}

platform::error::Outcome<std::shared_ptr<BearerTokenAuthenticator>> NewBearerTokenAuthenticator(
    std::string bearerToken) {
  // Validate's one check is made before construction, so an empty token is not handed to
  // secrets_.Hold.
  if (bearerToken.empty()) return {nullptr, RequiredPropertyError("BearerToken")};
  return {std::make_shared<BearerTokenAuthenticator>(std::move(bearerToken)), {}};
}

platform::error::Outcome<std::shared_ptr<BearerTokenAuthenticator>>
newBearerTokenAuthenticatorFromMap(const ServiceProperties* properties) {
  if (properties == nullptr) return {nullptr, Error(ERRORMSG_PROPS_MAP_NIL)};
  return NewBearerTokenAuthenticator(PropertyOrEmpty(*properties, "BEARER_TOKEN"));
}

std::shared_ptr<NoAuthAuthenticator> NewNoAuthAuthenticator() {
  return std::make_shared<NoAuthAuthenticator>();
}

}  // namespace core
