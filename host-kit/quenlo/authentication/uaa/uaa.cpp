#include "host-kit/quenlo/authentication/uaa/uaa.h"

#include "host-kit/common/types/json_fields.h"
#include "platform/http/authorization.h"

namespace host_kit::quenlo::authentication::uaa {

using common::rest::ErrorResponse;
using common::types::DecodeRecord;
using common::types::FieldReader;
using platform::error::Error;
using platform::error::Outcome;
using platform::json::Json;

namespace {

Error MapError(const Error& err) {
  auto answer = err.Payload<ErrorResponse>();
  if (!answer) return err;
  APIError api;
  Error decoded = DecodeRecord(std::string_view(answer->Message), "APIError", [&](FieldReader& r) {
    r.Text("error", &api.ErrorCode);
    r.Text("error_description", &api.Description);
  });
  if (decoded || api.ErrorCode.empty()) return err;
  if (api.ErrorCode == "invalid-token") return NewInvalidTokenError(api.Description);
  if (api.ErrorCode == "invalid_grant") return NewInvalidGrantTypeError(api.Description);
  return NewServerError(answer->StatusCode, api.ErrorCode, api.Description);
}

Error DecodeToken(const Json& value, Token* token) {
  common::types::Time received = common::types::Time::Now();
  return DecodeRecord(value, "Token", [&](FieldReader& r) {
    r.Text("access_token", &token->AccessToken);
    r.Text("refresh_token", &token->RefreshToken);
    r.Text("token_type", &token->TokenType);
    const Json* lifetime = common::types::FindMember(r.object(), "expires_in");
    if (lifetime != nullptr && !lifetime->is_null()) {
      int64_t seconds = 0;
      r.Int("expires_in", &seconds);
      if (!r.error()) {
        token->Expiry =
            common::types::Time::Unix(received.UnixSeconds() + seconds, received.Nanosecond());
      }
    }
    r.Text("scope", &token->Scope);
  });
}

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
    return Send(request, nullptr);
  }

  Outcome<Token> GetToken(const TokenRequest& token_request) const override {
    FormValues form;
    SetValue(&token_request, form);
    if (token_request.ResponseTypes().empty()) form["response_type"] = {kResponseTypeUAA};
    common::rest::Request request = common::rest::PostRequest(config_.UAAEndpoint + "/oauth/token");
    request.Set("Authorization",
                platform::http::BasicAuthorization(config_.ClientID, config_.ClientSecret));
    request.Field("scope", "");
    for (const auto& [name, values] : form) {
      for (const std::string& value : values) request.Field(name, value);
    }
    Token token;
    common::rest::ResultHolder holder{[&](const Json& value) { return DecodeToken(value, &token); },
                                      nullptr};
    if (Error err = Send(request, &holder)) return platform::error::Fail<Token>(err);
    return platform::error::Ok(std::move(token));
  }

 private:
  Error Send(common::rest::Request& request, const common::rest::ResultHolder* holder) const {
    std::shared_ptr<common::rest::Client> client = client_ ? client_ : common::rest::NewClient();
    return MapError(client->Do(request, holder, nullptr).error);
  }

  Config config_;
  std::shared_ptr<common::rest::Client> client_;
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
