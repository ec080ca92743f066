#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/detailed_response.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/redact/redact.h"

namespace core {

// Authentication type names; compared without regard to case when read from AUTH_TYPE.
inline constexpr const char* AuthTypeBasic = "basic";
inline constexpr const char* AuthTypeBearerToken = "bearerToken";
inline constexpr const char* AuthTypeNoAuth = "noAuth";
inline constexpr const char* AuthTypeIam = "iam";
inline constexpr const char* AuthTypeKrlx = "krlx";
inline constexpr const char* AuthTypeCouchDbSession = "COUCHDB_SESSION";

// Shared validation messages (printf formats; %s is the field name).
inline constexpr const char* ERRORMSG_PROP_MISSING =
    "The %s property is required but was not specified.";
inline constexpr const char* ERRORMSG_PROP_INVALID =
    "The %s property is invalid. Please remove any surrounding {, }, or \" characters.";
inline constexpr const char* ERRORMSG_EXCLUSIVE_PROPS_ERROR =
    "Exactly one of %s or %s must be specified.";
inline constexpr const char* ERRORMSG_PROPS_MAP_NIL = "The 'properties' map cannot be nil.";

// The three messages above as errors.
platform::error::Error RequiredPropertyError(std::string_view name);
platform::error::Error InvalidPropertyError(std::string_view name);
platform::error::Error ExclusivePropertiesError(std::string_view first, std::string_view second);

// Service properties: property name to value, as external configuration gives them.
using ServiceProperties = std::map<std::string, std::string>;

// Every request a service sends passes through one authenticator just before it goes out.
// Implementations must be safe to use from several threads at once.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Adds the credentials to the outgoing request. On an error the request must not be sent.
  [[nodiscard]] virtual platform::error::Error Authenticate(platform::http::Request& request) = 0;
  // What keeps the secrets that one request carries held (platform::redact::Secrets).
  using Held = std::shared_ptr<const void>;
  // Authenticate, and *held keeps what it put on the request held as a secret for as long as the
  // caller keeps *held: the request's dump, its answer and its error texts stay masked, whatever
  // the authenticator lets go of meanwhile (a renewed token, a new session). The default keeps
  // nothing: the credentials of an authenticator that never replaces them stay held while it
  // lives.
  [[nodiscard]] virtual platform::error::Error AuthenticateHolding(platform::http::Request& request,
                                                                   Held* held) {
    (void)held;
    return Authenticate(request);
  }
  // True when what Authenticate puts on requests is a credential of the platform (an identity
  // service's token): each request it authenticates is then sent only where the transport lets
  // such a credential go (platform::http::Request::carries_platform_credential).
  virtual bool CarriesPlatformCredential() const { return false; }
  virtual std::string AuthenticationType() const = 0;
  // Checks the authenticator's own settings; the first problem.
  [[nodiscard]] virtual platform::error::Error Validate() = 0;
};

// The authenticator when its settings pass Validate(); else no authenticator and the first
// problem.
template <class T>
[[nodiscard]] platform::error::Outcome<std::shared_ptr<T>> Validated(
    std::shared_ptr<T> authenticator) {
  if (platform::error::Error err = authenticator->Validate()) return {nullptr, err};
  return {std::move(authenticator), {}};
}

// Payload of the error of a refused token or session request: the refused reply (status,
// headers, whole body as RawResult) and the error whose text the error shows.
struct AuthenticationError : platform::error::ErrorPayload {
  std::shared_ptr<DetailedResponse> Response;
  platform::error::Error Err;
};

// An error whose text is err's text, carrying an AuthenticationError payload.
platform::error::Error NewAuthenticationError(std::shared_ptr<DetailedResponse> response,
                                              platform::error::Error err);

// Header helpers over the transport's header list. SetRequestHeader removes every value under
// name (compared without regard to case) and adds one value.
void SetRequestHeader(platform::http::HeaderList& headers, std::string_view name,
                      std::string value);

// The password and its encoded form are held as secrets (platform::redact::Secrets) for as long
// as the authenticator lives, so that no text the program shows carries them.
class BasicAuthenticator : public Authenticator {
 public:
  BasicAuthenticator(std::string username, std::string password);
  [[nodiscard]] platform::error::Error Authenticate(platform::http::Request& request) override;
  std::string AuthenticationType() const override { return AuthTypeBasic; }
  [[nodiscard]] platform::error::Error Validate() override;

  const std::string Username;
  const std::string Password;

 private:
  platform::redact::Secrets secrets_;
};

// The token is held as a secret for as long as the authenticator lives.
class BearerTokenAuthenticator : public Authenticator {
 public:
  explicit BearerTokenAuthenticator(std::string bearerToken);
  [[nodiscard]] platform::error::Error Authenticate(platform::http::Request& request) override;
  std::string AuthenticationType() const override { return AuthTypeBearerToken; }
  [[nodiscard]] platform::error::Error Validate() override;

  const std::string BearerToken;

 private:
  platform::redact::Secrets secrets_;
};

class NoAuthAuthenticator : public Authenticator {
 public:
  [[nodiscard]] platform::error::Error Authenticate(platform::http::Request&) override {
    return {};
  }
  std::string AuthenticationType() const override { return AuthTypeNoAuth; }
  [[nodiscard]] platform::error::Error Validate() override { return {}; }
};

[[nodiscard]] platform::error::Outcome<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticator(
    std::string username, std::string password);
// properties: nullptr for a missing map.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<BasicAuthenticator>>
newBasicAuthenticatorFromMap(const ServiceProperties* properties);

[[nodiscard]] platform::error::Outcome<std::shared_ptr<BearerTokenAuthenticator>>
NewBearerTokenAuthenticator(std::string bearerToken);
[[nodiscard]] platform::error::Outcome<std::shared_ptr<BearerTokenAuthenticator>>
newBearerTokenAuthenticatorFromMap(const ServiceProperties* properties);

std::shared_ptr<NoAuthAuthenticator> NewNoAuthAuthenticator();

}  // namespace core
