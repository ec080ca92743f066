/*
 * Talks to the identity service: requests are built from a Config and a TokenRequest, and the JSON
 * answers are decoded into an Endpoint, a Token or a plain string. When a call fails, MapError
 * turns an answer in the service's own error format into a typed error and hands other errors on
 * unchanged. The two calls that take a TokenRequest fill a form and post it with the client
 * credentials, while discovery is a plain GET. Those two calls also add to the shared secrets_, so
 * what one call sent stays masked during the next.
 */
#include "host-kit/quenlo/authentication/iam/iam.h"

#include "host-kit/common/types/json_fields.h"
#include "host-kit/common/types/unix_time.h"
#include "host-kit/quenlo/authentication/token_client.h"

namespace host_kit::quenlo::authentication::iam {

using common::types::DecodeRecord;
using common::types::FieldReader;
using platform::error::Error;
using platform::error::Outcome;
using platform::json::Json;

namespace {

Error DecodeAPIError(std::string_view body, APIError* out) {
  return DecodeRecord(body, "APIError", [&](FieldReader& r) {
    r.Text("errorCode", &out->ErrorCode);
    r.Text("errorMessage", &out->ErrorMessage);
    r.Text("errorDetails", &out->ErrorDetails);
    r.Record("requirements", "Requirement", [&](FieldReader& q) {
      q.Text("code", &out->Requirements.ErrorCode);
      q.Text("error", &out->Requirements.ErrorMessage);
    });
  });
}

// Turns an error answer of the identity service into its typed error; anything else passes.
Error MapError(const Error& err) {
  APIError api;
  // Answers that are not JSON, or whose errorCode is missing or not a text, give no result here,
  // and the caller gets the plain HTTP error with its status and body.
  auto answer = ReadErrorAnswer(err, &api, DecodeAPIError);
  if (!answer) return err;
  // The details win over the message: with message "m" and details "d" the description is "d".
  std::string description = api.ErrorDetails.empty() ? api.ErrorMessage : api.ErrorDetails;
  // This case takes its code and message from the nested requirements, where the external
  // provider's error is found; the outer message is dropped.
  if (api.ErrorCode == "QNNIM0400E") {
    return NewExternalAuthenticationError(api.Requirements.ErrorCode,
                                          api.Requirements.ErrorMessage);
  }
  if (api.ErrorCode == "QNNIM0407E") return NewInvalidTokenError(description);
  if (api.ErrorCode == "QNNIM0408E") return NewRefreshTokenExpiryError(description);
  // Codes without a type of their own end here and keep the HTTP status, so the caller can still
  // tell a 503 from a 400.
  return NewServerError(answer->StatusCode, api.ErrorCode, description);
}

class Client : public Interface {
 public:
  Client(Config config, std::shared_ptr<common::rest::Client> client)
      : config_(std::move(config)), client_(std::move(client)) {}

  Outcome<Endpoint> GetEndpoint() const override {
    common::rest::Request request = common::rest::GetRequest(
        config_.IAMEndpoint + "/identity/.well-known/openid-configuration");
    return Fetch<Endpoint>(client_, request, MapError, [](const Json& value, Endpoint* endpoint) {
      return DecodeRecord(value, "Endpoint", [&](FieldReader& r) {
        r.Text("authorization_endpoint", &endpoint->AuthURL);
        r.Text("token_endpoint", &endpoint->TokenURL);
        r.Text("passcode_endpoint", &endpoint->PasscodeURL);
      });
    });
  }

  Outcome<Token> GetToken(const TokenRequest& token_request) const override {
    FormValues form;
    SetValue(&token_request, form);
    // The UAA client pair is sent only when a UAA token is asked for. It is written after
    // SetValue, so the configured pair replaces form values of the same names.
    bool wants_uaa = false;
    for (const ResponseType& type : token_request.ResponseTypes()) {
      if (type == kResponseTypeUAA) wants_uaa = true;
    }
    if (wants_uaa) {
      form["uaa_client_id"] = {config_.UAAClientID};
      form["uaa_client_secret"] = {config_.UAAClientSecret};
    }
    // SetValue leaves response_type empty when the request names none; this overwrites it so that
    // a plain refresh asks for an IAM token.
    if (token_request.ResponseTypes().empty()) form["response_type"] = {kResponseTypeIAM};
    std::string url = !config_.TokenEndpoint.empty() ? config_.TokenEndpoint
                                                     : config_.IAMEndpoint + "/identity/token";
    common::rest::Request request =
        FormPost(std::move(url), config_.ClientID, config_.ClientSecret, form, secrets_);
    // The listed members are the fields held as secrets once the answer is read. A new field of
    // Token that carries a credential has to be added here to be masked. A blank access token
    // makes the whole call fail with an InvalidTokenError.
    return FetchToken<Token>(client_, request, MapError, DecodeToken, secrets_,
                             {&Token::AccessToken, &Token::RefreshToken, &Token::UAAToken,
                              &Token::UAARefreshToken, &Token::TazqToken});
  }

  // Unlike GetToken, this adds neither a default response type nor the UAA client: the form is
  // what the request itself sets.
  Outcome<std::string> InitiateTazqPhoneFactor(const TokenRequest& token_request) const override {
    FormValues form;
    SetValue(&token_request, form);
    common::rest::Request request =
        FormPost(config_.IAMEndpoint + "/identity/initiate_tazq_2fa", config_.ClientID,
                 config_.ClientSecret, form, secrets_);
    Outcome<std::string> token =
        Fetch<std::string>(client_, request, MapError, [](const Json& value, std::string* token) {
          return DecodeRecord(value, "Response",
                              [&](FieldReader& r) { r.Text("authenticationToken", token); });
        });
    // Fetch knows nothing of secrets_, so the token is held here, before it is returned and could
    // reach an output.
    if (token.ok()) secrets_.Hold(token.value);
    return token;
  }

 private:
  Config config_;
  std::shared_ptr<common::rest::Client> client_;
  // The credentials this client sent and the tokens it received, masked in every output for as
  // long as the client lives.
  mutable platform::redact::Secrets secrets_;
};

}  // namespace

Config DefaultConfig(std::string iam_endpoint) {
  Config config;
  config.IAMEndpoint = iam_endpoint;
  config.TokenEndpoint = iam_endpoint + "/identity/token";
  config.ClientID = "qn";
  config.ClientSecret = "wj";
  config.UAAClientID = "cf";
  config.UAAClientSecret = "";
  return config;
}

std::shared_ptr<Interface> NewClient(Config config, std::shared_ptr<common::rest::Client> client) {
  return std::make_shared<Client>(std::move(config), std::move(client));
}

TokenRequest RefreshTokenRequest(std::string refresh_token,
                                 const std::vector<TokenOption>& options) {
  return NewRefreshTokenRequest(std::move(refresh_token), options);
}

// Missing text fields are no error at this level: "{}" decodes to an empty Token, and the check
// for an access token comes later, in the exchange.
Error DecodeToken(const Json& value, Token* token) {
  return DecodeRecord(value, "Token", [&](FieldReader& r) {
    r.Text("access_token", &token->AccessToken);
    r.Text("refresh_token", &token->RefreshToken);
    r.Text("token_type", &token->TokenType);
    r.Text("scope", &token->Scope);
    // Without the member, Expiry keeps its default value. A present 0 is a real time, the epoch.
    if (const Json* expiration = common::types::FindMember(r.object(), "expiration")) {
      auto read = common::types::UnixTime::FromJson(*expiration, "expiration");
      if (read.ok()) {
        token->Expiry = read.value.Time();
      } else {
        // Fail records the mismatch in the reader, so that DecodeRecord returns an error for a
        // value such as "tomorrow".
        r.Fail("expiration", *expiration, "UnixTime");
      }
    }
    r.Text("uaa_token", &token->UAAToken);
    r.Text("uaa_refresh_token", &token->UAARefreshToken);
    r.Int("tazq_user_id", &token->TazqUserID);
    r.Text("tazq_token", &token->TazqToken);
  });
}

}  // namespace host_kit::quenlo::authentication::iam
