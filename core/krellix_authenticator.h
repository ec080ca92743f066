#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/authenticator.h"
#include "core/token_cache.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"

// The Krellix data platform's authenticator: exchanges a user name with a password or an API key
// at "/v1/authorize" for an access token, caches it and renews it ahead of its expiry. The
// password or API key and every token received are held as secrets (platform::redact::Secrets)
// while the authenticator lives.
namespace core {

// The authorize request's body.
struct krlxRequestBody {
  std::string Username;  // "username", always written
  std::string Password;  // "password", left out when empty
  std::string APIKey;    // "api_key", left out when empty
};

// The authorize service's reply; only Token is used.
struct krlxTokenServerResponse {
  std::string Token;        // "token"
  std::string MessageCode;  // "_messageCode_"
  std::string Message;      // "message"
};

class KrellixAuthenticator : public TokenAuthenticator {
 public:
  KrellixAuthenticator();
  ~KrellixAuthenticator() override;
  std::string AuthenticationType() const override { return AuthTypeKrlx; }
  [[nodiscard]] platform::error::Error Validate() override;

  // One token request.
  [[nodiscard]] platform::error::Outcome<krlxTokenServerResponse> requestToken(
      const platform::context::Context::Ptr& ctx = nullptr);

  // Settings. Set them before the first request; they are not changed while requests run.
  std::string URL;  // base address of the authorize service
  std::string Username;
  std::string Password;  // exactly one of Password and APIKey
  std::string APIKey;
  // Skip certificate checks of the token requests; read when the client is made.
  bool DisableSSLVerification = false;
  std::map<std::string, std::string> Headers;  // extra headers of the token request

 private:
  // Holds the password and the API key as they are now.
  void HoldSettings();
};

// Makes a KrellixAuthenticator and validates it; no authenticator on a validation error.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<KrellixAuthenticator>> newAuthenticator(
    std::string url, std::string username, std::string password, std::string apikey,
    bool disableSSLVerification, std::map<std::string, std::string> headers);
// From AUTH_URL, USERNAME, PASSWORD, APIKEY and AUTH_DISABLE_SSL; properties nullptr for a
// missing map.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<KrellixAuthenticator>>
newKrellixAuthenticatorFromMap(const ServiceProperties* properties);

// The token to cache from a reply: its "token" with the expiry and issue time of its claims.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<krlxTokenData>> newKrlxTokenData(
    const krlxTokenServerResponse& reply);

}  // namespace core
