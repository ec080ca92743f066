#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host-kit/common/rest/rest.h"
#include "host-kit/common/types/time.h"
#include "host-kit/quenlo/authentication/errors.h"
#include "host-kit/quenlo/authentication/token_request.h"
#include "platform/error/error.h"

// Client of a Cloud Foundry UAA server: token exchange, exchange of an identity token for a UAA
// token, and disconnection.
namespace host_kit::quenlo::authentication::uaa {

struct Config {
  std::string UAAEndpoint;
  std::string ClientID;
  std::string ClientSecret;
};

// Client "cf" without a secret.
Config DefaultConfig(std::string uaa_endpoint);

struct Token {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
  std::string TokenType;     // "token_type"
  // From "expires_in", a lifetime in seconds: the time of the answer plus that lifetime.
  common::types::Time Expiry;
  std::string Scope;  // "scope"
};

struct APIError {
  std::string ErrorCode;    // "error"
  std::string Description;  // "error_description"
};

class Interface {
 public:
  virtual ~Interface() = default;
  // Exchanges an identity access token for a UAA token.
  [[nodiscard]] virtual platform::error::Outcome<Token> ConnectToIAM(
      const std::string& iam_access_token) const = 0;
  [[nodiscard]] virtual platform::error::Error DisconnectIAM(
      const std::string& uaa_token) const = 0;
  [[nodiscard]] virtual platform::error::Outcome<Token> GetToken(
      const TokenRequest& request) const = 0;
};

std::shared_ptr<Interface> NewClient(Config config, std::shared_ptr<common::rest::Client> client);

// grant_type "refresh_token" with the refresh token, then the options.
TokenRequest RefreshTokenRequest(std::string refresh_token,
                                 const std::vector<TokenOption>& options = {});

}  // namespace host_kit::quenlo::authentication::uaa
