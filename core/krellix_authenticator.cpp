#include "core/krellix_authenticator.h"

#include <utility>

#include "core/request_builder.h"
#include "core/token_claims.h"
#include "core/token_properties.h"
#include "platform/json/json.h"

namespace core {

using platform::context::Context;
using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

std::mutex krlxRequestTokenMutex;
std::mutex krlxNeedsRefreshMutex;

namespace {

Outcome<krlxTokenServerResponse> DecodeKrlxReply(const std::string& body) {
  krlxTokenServerResponse reply;
  auto parsed = ParseReplyObject(body, {{"token", &reply.Token},
                                        {"_messageCode_", &reply.MessageCode},
                                        {"message", &reply.Message}});
  if (!parsed.ok()) return Fail<krlxTokenServerResponse>(parsed.error);
  return Ok(std::move(reply));
}

}  // namespace

KrellixAuthenticator::KrellixAuthenticator()
    : TokenAuthenticator(krlxRequestTokenMutex, krlxNeedsRefreshMutex, /*clear_on_failure=*/true,
                         [this](const Context::Ptr& ctx) -> Outcome<std::shared_ptr<TokenData>> {
                           Outcome<krlxTokenServerResponse> reply = requestToken(ctx);
                           if (!reply.ok()) return Fail<std::shared_ptr<TokenData>>(reply.error);
                           return newKrlxTokenData(reply.value);
                         }) {}

KrellixAuthenticator::~KrellixAuthenticator() { cache_.Stop(); }

Error KrellixAuthenticator::Validate() {
  if (Username.empty()) return RequiredPropertyError("Username");
  if (APIKey.empty() == Password.empty()) return ExclusivePropertiesError("APIKey", "Password");
  if (URL.empty()) return RequiredPropertyError("URL");
  return {};
}

Outcome<krlxTokenServerResponse> KrellixAuthenticator::requestToken(const Context::Ptr& ctx) {
  RequestBuilder builder = NewRequestBuilder("POST");
  if (Error err = builder.ResolveRequestURL(URL, "/v1/authorize", nullptr)) {
    return Fail<krlxTokenServerResponse>(err);
  }
  for (const auto& [name, value] : Headers) builder.AddHeader(name, value);
  builder.AddHeader("Content-Type", "application/json");
  platform::json::OrderedJson body = platform::json::OrderedJson::object();
  body["username"] = Username;
  if (!Password.empty()) body["password"] = Password;
  if (!APIKey.empty()) body["api_key"] = APIKey;
  if (Error err = builder.SetBodyContentJSON(body)) return Fail<krlxTokenServerResponse>(err);
  if (ctx != nullptr) builder.WithContext(ctx);
  auto built = builder.Build();
  if (!built.ok()) return Fail<krlxTokenServerResponse>(built.error);

  std::shared_ptr<platform::http::Client> client = client_.GetOrMake(DisableSSLVerification);
  Outcome<TokenReply> sent = SendTokenRequest(*client, std::move(built.value));
  if (!sent.ok()) return Fail<krlxTokenServerResponse>(sent.error);
  const TokenReply& reply = sent.value;
  if (reply.status >= 200 && reply.status <= 299) {
    Outcome<krlxTokenServerResponse> decoded = DecodeKrlxReply(reply.body);
    if (!decoded.ok()) return Fail<krlxTokenServerResponse>(UnmarshalReplyError(decoded.error));
    return decoded;
  }
  return Fail<krlxTokenServerResponse>(RefusedReplyError(reply, reply.body));
}

Outcome<std::shared_ptr<krlxTokenData>> newKrlxTokenData(const krlxTokenServerResponse& reply) {
  Outcome<coreJWTClaims> claims = parseJWT(reply.Token);
  if (!claims.ok()) return Fail<std::shared_ptr<krlxTokenData>>(claims.error);
  auto data = std::make_shared<krlxTokenData>();
  data->AccessToken = reply.Token;
  data->Expiration = claims.value.ExpiresAt;
  const double lifetime =
      static_cast<double>(claims.value.ExpiresAt) - static_cast<double>(claims.value.IssuedAt);
  data->RefreshTime = RenewalTime(claims.value.ExpiresAt, lifetime);
  return Ok(std::move(data));
}

Outcome<std::shared_ptr<KrellixAuthenticator>> newAuthenticator(
    std::string url, std::string username, std::string password, std::string apikey,
    bool disableSSLVerification, std::map<std::string, std::string> headers) {
  auto authenticator = std::make_shared<KrellixAuthenticator>();
  authenticator->URL = std::move(url);
  authenticator->Username = std::move(username);
  authenticator->Password = std::move(password);
  authenticator->APIKey = std::move(apikey);
  authenticator->DisableSSLVerification = disableSSLVerification;
  authenticator->Headers = std::move(headers);
  if (Error err = authenticator->Validate()) {
    return Fail<std::shared_ptr<KrellixAuthenticator>>(err);
  }
  return Ok(std::move(authenticator));
}

Outcome<std::shared_ptr<KrellixAuthenticator>> newKrellixAuthenticatorFromMap(
    const ServiceProperties* properties) {
  if (properties == nullptr) {
    return Fail<std::shared_ptr<KrellixAuthenticator>>(Error(ERRORMSG_PROPS_MAP_NIL));
  }
  const ServiceProperties& p = *properties;
  return newAuthenticator(PropertyOrEmpty(p, "AUTH_URL"), PropertyOrEmpty(p, "USERNAME"),
                          PropertyOrEmpty(p, "PASSWORD"), PropertyOrEmpty(p, "APIKEY"),
                          ReadTruthValue(PropertyOrEmpty(p, "AUTH_DISABLE_SSL")), {});
}

}  // namespace core
