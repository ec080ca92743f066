#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// What the identity and UAA token clients share: one request to a token service and the typed
// errors that their services' answers map to.
namespace host_kit::quenlo::authentication {

using GrantType = std::string;
using ResponseType = std::string;
// Form name to its values.
using FormValues = std::map<std::string, std::vector<std::string>>;

class TokenRequest;
// Changes a token request; options are applied in the order given.
using TokenOption = std::function<void(TokenRequest&)>;

class TokenRequest {
 public:
  explicit TokenRequest(authentication::GrantType grant_type) : grantType_(std::move(grant_type)) {}

  const authentication::GrantType& GrantType() const { return grantType_; }
  const std::vector<ResponseType>& ResponseTypes() const { return responseTypes_; }
  // Replaces the response types.
  void SetResponseType(std::vector<ResponseType> types) { responseTypes_ = std::move(types); }
  // Sets the parameter to this single value.
  void SetTokenParam(const std::string& name, std::string value) {
    params_[name] = {std::move(value)};
  }
  TokenRequest& WithOption(const TokenOption& option) {
    option(*this);
    return *this;
  }
  const FormValues& params() const { return params_; }

 private:
  authentication::GrantType grantType_;
  FormValues params_;
  std::vector<ResponseType> responseTypes_;
};

TokenRequest NewTokenRequest(GrantType grant_type);

// grant_type "refresh_token" with the refresh token as its parameter, then the options.
TokenRequest NewRefreshTokenRequest(std::string refresh_token,
                                    const std::vector<TokenOption>& options);

// Writes the request into a form: grant_type, response_type (the response types joined by ",",
// empty when there are none), then each parameter with its last value. An absent request is a
// programming fault and stops the process.
void SetValue(const TokenRequest* request, FormValues& form);

inline constexpr const char* kGrantTypeRefreshToken = "refresh_token";
inline constexpr const char* kGrantTypeIAMToken = "iam_token";
inline constexpr const char* kResponseTypeIAM = "cloud_iam";
inline constexpr const char* kResponseTypeUAA = "uaa";

}  // namespace host_kit::quenlo::authentication
