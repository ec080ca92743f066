/*
 * Talks to a UAA server over two endpoints, one that issues tokens and one that disconnects.
 * ConnectToIAM only prepares a request and hands it to GetToken, which builds the form, posts it
 * and decodes the answer with DecodeToken. Errors of both endpoints pass through MapError, and the
 * credentials involved are held in the client's secrets_.
 */
#include "host-kit/quenlo/authentication/uaa/uaa.h"

#include "host-kit/common/types/json_fields.h"
#include "host-kit/quenlo/authentication/token_client.h"

namespace host_kit::quenlo::authentication::uaa {

using common::types::DecodeRecord;
using common::types::FieldReader;
using platform::error::Error;
using platform::error::Outcome;
using platform::json::Json;

namespace {

// Send calls this after each request. An error whose body does not read as an APIError with a code
// is returned unchanged; otherwise the code picks the typed error, and a code not listed here
// becomes a server error that keeps the HTTP status.
Error MapError(const Error& err) {
  APIError api;
  auto answer = ReadErrorAnswer(err, &api, [](std::string_view body, APIError* out) {
    return DecodeRecord(body, "APIError", [&](FieldReader& r) {
      r.Text("error", &out->ErrorCode);
      r.Text("error_description", &out->Description);
    });
  });
  if (!answer) return err;
  if (api.ErrorCode == "invalid-token") return NewInvalidTokenError(api.Description);
  if (api.ErrorCode == "invalid_grant") return NewInvalidGrantTypeError(api.Description);
  return NewServerError(answer->StatusCode, api.ErrorCode, api.Description);
}

Error DecodeToken(const Json& value, Token* token) {
  // The clock is read before decoding, as the lifetime counts from the arrival of the answer.
  // Received at 1700000000 with "expires_in" 3600, the token expires at 1700003600, with the
  // nanoseconds of the arrival kept.
  common::types::Time received = common::types::Time::Now();
  return DecodeRecord(value, "Token", [&](FieldReader& r) {
    r.Text("access_token", &token->AccessToken);
    r.Text("refresh_token", &token->RefreshToken);
    r.Text("token_type", &token->TokenType);
    // The member is looked up first to tell a missing or null lifetime, which leaves Expiry at its
    // default, from a lifetime of 0, which expires at the moment of receipt.
    const Json* lifetime = common::types::FindMember(r.object(), "expires_in");
    if (lifetime != nullptr && !lifetime->is_null()) {
      int64_t seconds = 0;
      r.Int("expires_in", &seconds);
      // After a failed read, seconds is no lifetime, so no expiry is derived from it.
      if (!r.error()) {
        token->Expiry =
            common::types::Time::Unix(received.UnixSeconds() + seconds, received.Nanosecond());
      }
    }
    r.Text("scope", &token->Scope);
  });
}

// The methods are const, yet add to secrets_, which is why that member is mutable.
class Client : public Interface {
 public:
  Client(Config config, std::shared_ptr<common::rest::Client> client)
      : config_(std::move(config)), client_(std::move(client)) {}

  Outcome<Token> ConnectToIAM(const std::string& iam_access_token) const override {
    TokenRequest request = NewTokenRequest(kGrantTypeIAMToken);
    request.SetTokenParam("iam_token", iam_access_token);
    return GetToken(request);
  }

  Error DisconnectIAM(const std::string& uaa_token) const override {
    common::rest::Request request =
        common::rest::PostRequest(config_.UAAEndpoint + "/oauth/token/disconnect");
    request.Set("Authorization", uaa_token);
    // The UAA token is a platform credential: it goes only where the token exchanges may go.
    request.SameOriginRedirectsOnly();
    request.CarriesPlatformCredential();
    // Held before sending, so that an error answer that echoes the token is masked too.
    HoldTypedToken(uaa_token, secrets_);
    return Send(client_, request, nullptr, MapError);
  }

  Outcome<Token> GetToken(const TokenRequest& token_request) const override {
    FormValues form;
    SetValue(&token_request, form);
    // SetValue has left an empty response_type here. The test looks at the request's own list, so
    // a "response_type" set as a parameter is replaced as well.
    if (token_request.ResponseTypes().empty()) form["response_type"] = {kResponseTypeUAA};
    // An empty scope comes before any scope the request names.
    std::vector<std::string>& scope = form["scope"];
    // Without a scope parameter the form gets {""}; with "openid" it gets {"", "openid"}, which
    // FormPost adds as two fields.
    scope.insert(scope.begin(), "");
    common::rest::Request request = FormPost(config_.UAAEndpoint + "/oauth/token", config_.ClientID,
                                             config_.ClientSecret, form, secrets_);
    // Both tokens are held before the access token is checked, so a refresh token is masked even
    // when the answer is rejected.
    return FetchToken<Token>(client_, request, MapError, DecodeToken, secrets_,
                             {&Token::AccessToken, &Token::RefreshToken});
  }

 private:
  Config config_;
  // May be null; Send then makes a default client for that call.
  std::shared_ptr<common::rest::Client> client_;
  // The credentials this client sent and the tokens it received, masked in every output for as
  // long as the client lives.
  mutable platform::redact::Secrets secrets_;
};

}  // namespace

Config DefaultConfig(std::string uaa_endpoint) { return Config{std::move(uaa_endpoint), "cf", ""}; }

std::shared_ptr<Interface> NewClient(Config config, std::shared_ptr<common::rest::Client> client) {
  return std::make_shared<Client>(std::move(config), std::move(client));
}

TokenRequest RefreshTokenRequest(std::string refresh_token,
                                 const std::vector<TokenOption>& options) {
  return NewRefreshTokenRequest(std::move(refresh_token), options);
}

}  // namespace host_kit::quenlo::authentication::uaa
