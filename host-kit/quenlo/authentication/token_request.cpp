/*
 * Builds token requests and flattens them into the form that a token client posts. A request first
 * gathers its grant type, response types and parameters; SetValue then reads it without changing
 * it.
 */
#include "host-kit/quenlo/authentication/token_request.h"

#include <cstdio>
#include <cstdlib>

namespace host_kit::quenlo::authentication {

TokenRequest NewTokenRequest(GrantType grant_type) { return TokenRequest(std::move(grant_type)); }

TokenRequest NewRefreshTokenRequest(std::string refresh_token,
                                    const std::vector<TokenOption>& options) {
  TokenRequest request = NewTokenRequest(kGrantTypeRefreshToken);
  request.SetTokenParam("refresh_token", std::move(refresh_token));
  // Options run after the refresh token is set, so an option may replace it.
  for (const TokenOption& option : options) request.WithOption(option);
  return request;
}

void SetValue(const TokenRequest* request, FormValues& form) {
  if (request == nullptr) {
    std::fputs("authentication: token request is nil\n", stderr);
    std::abort();
  }
  form["grant_type"] = {request->GrantType()};
  std::string joined;
  for (const ResponseType& type : request->ResponseTypes()) {
    if (!joined.empty()) joined += ",";
    joined += type;
  }
  form["response_type"] = {joined};
  // Parameters come last, so one named "grant_type" or "response_type" replaces the entry written
  // above.
  for (const auto& [name, values] : request->params()) {
    for (const std::string& value : values) form[name] = {value};
  }
}

}  // namespace host_kit::quenlo::authentication
