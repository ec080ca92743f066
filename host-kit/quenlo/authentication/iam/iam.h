#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host-kit/common/rest/rest.h"
#include "host-kit/common/types/time.h"
#include "host-kit/quenlo/authentication/errors.h"
#include "host-kit/quenlo/authentication/token_request.h"
#include "platform/error/error.h"

// Client of the platform's identity service: token exchange, two-factor initiation and the
// discovery document.
namespace host_kit::quenlo::authentication::iam {

struct Config {
  std::string IAMEndpoint;
  std::string TokenEndpoint;
  std::string ClientID;
  std::string ClientSecret;
  std::string UAAClientID;
  std::string UAAClientSecret;
};

// The endpoint, its "/identity/token", client "qn" with secret "wj", UAA client "cf" without a
// secret.
Config DefaultConfig(std::string iam_endpoint);

struct Token {
  std::string AccessToken;      // "access_token"
  std::string RefreshToken;     // "refresh_token"
  std::string TokenType;        // "token_type"
  std::string Scope;            // "scope"
  common::types::Time Expiry;   // "expiration", whole seconds since the epoch
  std::string UAAToken;         // "uaa_token"
  std::string UAARefreshToken;  // "uaa_refresh_token"
  int64_t TazqUserID = 0;       // "tazq_user_id"
  std::string TazqToken;        // "tazq_token"
};

struct Endpoint {
  std::string AuthURL;      // "authorization_endpoint"
  std::string TokenURL;     // "token_endpoint"
  std::string PasscodeURL;  // "passcode_endpoint"
};

struct Requirement {
  std::string ErrorCode;     // "code"
  std::string ErrorMessage;  // "error"
};

struct APIError {
  std::string ErrorCode;     // "errorCode"
  std::string ErrorMessage;  // "errorMessage"
  std::string ErrorDetails;  // "errorDetails"
  Requirement Requirements;  // "requirements"
};

class Interface {
 public:
  virtual ~Interface() = default;
  [[nodiscard]] virtual platform::error::Outcome<Endpoint> GetEndpoint() const = 0;
  [[nodiscard]] virtual platform::error::Outcome<Token> GetToken(
      const TokenRequest& request) const = 0;
  // The authentication token of the started two-factor exchange.
  [[nodiscard]] virtual platform::error::Outcome<std::string> InitiateTazqPhoneFactor(
      const TokenRequest& request) const = 0;
};

std::shared_ptr<Interface> NewClient(Config config, std::shared_ptr<common::rest::Client> client);

// grant_type "refresh_token" with the refresh token, then the options.
TokenRequest RefreshTokenRequest(std::string refresh_token,
                                 const std::vector<TokenOption>& options = {});

// Reads a token answer; exposed for the claims and for tests.
[[nodiscard]] platform::error::Error DecodeToken(const platform::json::Json& value, Token* token);

}  // namespace host_kit::quenlo::authentication::iam
