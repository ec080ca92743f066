#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/authenticator.h"
#include "core/token_cache.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"

// The identity-service authenticator: exchanges an API key at "/identity/token" for an access
// token, caches it and renews it ahead of its expiry. The API key, the client secret, the encoded
// client credentials and every access and refresh token received are held as secrets
// (platform::redact::Secrets) while the authenticator lives.
namespace core {

// The identity service's token endpoint used when URL is empty.
inline constexpr const char* kDefaultIamTokenServerURL = "https://iam.cloud.halcyr.com";

// The identity service's token reply.
struct IamTokenServerResponse {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
  std::string TokenType;     // "token_type"
  int64_t ExpiresIn = 0;     // "expires_in", seconds
  int64_t Expiration = 0;    // "expiration", Unix seconds
};

class IamAuthenticator : public TokenAuthenticator {
 public:
  IamAuthenticator();
  ~IamAuthenticator() override;
  std::string AuthenticationType() const override { return AuthTypeIam; }
  [[nodiscard]] platform::error::Error Validate() override;
  // Its tokens are the identity service's: the requests they authenticate, as its token
  // requests, go only over https, or over http to a loopback address with no proxy off the
  // loopback.
  bool CarriesPlatformCredential() const override { return true; }

  // One token request. It carries the API key, so it goes only where the transport lets a
  // credential of the platform go (platform::http::Request::carries_platform_credential); else it
  // fails before anything is sent.
  [[nodiscard]] platform::error::Outcome<IamTokenServerResponse> RequestToken(
      const platform::context::Context::Ptr& ctx = nullptr);

  // Settings. Set them before the first request; they are not changed while requests run.
  std::string ApiKey;
  std::string URL;  // base address of the token service; empty for the default endpoint
  std::string ClientId;
  std::string ClientSecret;
  // Skip certificate checks of the token requests; read when the client is made.
  bool DisableSSLVerification = false;
  std::string Scope;
  std::map<std::string, std::string> Headers;  // extra headers of the token request

 private:
  // Holds the API key, the client secret and the encoded client credentials as they are now.
  void HoldSettings();
};

// Makes an IamAuthenticator and validates it; no authenticator on a validation error.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<IamAuthenticator>> NewIamAuthenticator(
    std::string apikey, std::string url, std::string clientId, std::string clientSecret,
    bool disableSSLVerification, std::map<std::string, std::string> headers);
// From APIKEY, AUTH_URL, CLIENT_ID, CLIENT_SECRET, AUTH_DISABLE_SSL and SCOPE; properties nullptr
// for a missing map.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<IamAuthenticator>>
newIamAuthenticatorFromMap(const ServiceProperties* properties);

// The token to cache from a reply; "Error while trying to parse access token!" for none.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<iamTokenData>> newIamTokenData(
    const IamTokenServerResponse* reply);

}  // namespace core
