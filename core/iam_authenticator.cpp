/*
 * Supplies the identity-service half of a cached-token authenticator. The constructor gives the
 * base class a fetch made of two steps: RequestToken posts the form and decodes the reply, and
 * newIamTokenData turns that reply into the token to cache. Settings are plain members read afresh
 * by each token request, so both Validate and RequestToken first hold the current secrets for
 * masking. The factory functions fill the members before they validate, because validation reads
 * them.
 */
#include "core/iam_authenticator.h"

#include <fmt/format.h>

#include <utility>

#include "core/base_service.h"
#include "core/request_builder.h"
#include "core/token_cache_internal.h"
#include "core/token_properties.h"
#include "core/utils.h"
#include "platform/http/authorization.h"
#include "platform/json/json.h"
#include "platform/redact/redact.h"

namespace core {

using platform::context::Context;
using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

namespace {

// Process-wide locks of the identity kind: every synchronous token fetch, and the test and move
// of RefreshTime of every cached identity token.
std::mutex iamRequestTokenMutex;
std::mutex iamNeedsRefreshMutex;

constexpr std::string_view kTokenPath = "/identity/token";

// A 2xx body as the identity service's reply; the reader's complaint on failure.
Outcome<IamTokenServerResponse> DecodeIamReply(const std::string& body) {
  IamTokenServerResponse reply;
  // A missing string member is no error here: the reply "{}" decodes with an empty access token,
  // and the fetch fails later with "Error while trying to get access token".
  auto parsed = ParseReplyObject(body, {{"access_token", &reply.AccessToken},
                                        {"refresh_token", &reply.RefreshToken},
                                        {"token_type", &reply.TokenType}});
  if (!parsed.ok()) return Fail<IamTokenServerResponse>(parsed.error);
  struct IntMember {
    const char* name;
    int64_t* field;
  };
  for (const IntMember& m :
       {IntMember{"expires_in", &reply.ExpiresIn}, IntMember{"expiration", &reply.Expiration}}) {
    // A missing number becomes 0, while one of another type, such as "soon", fails the whole
    // reply. An expiration of 0 lies in the past, so the token serves the request that fetched it
    // and the next request fetches again.
    auto number = platform::json::ReadInt64(parsed.value, m.name);
    if (!number.ok()) return Fail<IamTokenServerResponse>(number.error);
    *m.field = number.value.value_or(0);
  }
  return Ok(std::move(reply));
}

}  // namespace

// Every instance passes the same two mutexes, so synchronous fetches of separate authenticators
// run one after the other. With clear_on_failure false, a failed renewal leaves the old token in
// use until it expires. The fetch captures this, which ties it to the object's lifetime.
IamAuthenticator::IamAuthenticator()
    : TokenAuthenticator(iamRequestTokenMutex, iamNeedsRefreshMutex, /*clear_on_failure=*/false,
                         FetchThrough([this](const Context::Ptr& ctx) { return RequestToken(ctx); },
                                      [](const IamTokenServerResponse& reply) {
                                        return newIamTokenData(&reply);
                                      })) {}

// Stopped here and not left to the base class: a running renewal calls RequestToken on this
// object, and the settings it reads are destroyed as soon as this body ends.
IamAuthenticator::~IamAuthenticator() { cache_.Stop(); }

void IamAuthenticator::HoldSettings() {
  // Held in a new object first, so that what stays held is never let go in between.
  platform::redact::Secrets next;
  next.Reset({ApiKey, ClientSecret});
  // The encoded pair is held separately because the Base64 text does not contain the secret as
  // written, so masking the secret alone would miss it. The condition is the one under which
  // RequestToken sends the header.
  if (!ClientId.empty() && !ClientSecret.empty()) next.HoldBasic(ClientId, ClientSecret);
  settings_secrets_ = std::move(next);
}

// Reports the first failing check only: an empty ApiKey with a lone ClientId names ApiKey. Client
// credentials are optional but go together. The secrets are held even when a check then fails.
Error IamAuthenticator::Validate() {
  HoldSettings();
  if (ApiKey.empty()) return RequiredPropertyError("ApiKey");
  if (HasBadFirstOrLastChar(ApiKey)) return InvalidPropertyError("ApiKey");
  if (!ClientId.empty() && ClientSecret.empty()) return RequiredPropertyError("ClientSecret");
  if (ClientId.empty() && !ClientSecret.empty()) return RequiredPropertyError("ClientId");
  return {};
}

Outcome<IamTokenServerResponse> IamAuthenticator::RequestToken(const Context::Ptr& ctx) {
  // Held before the request is built, so that an echo of it in any text is masked.
  HoldSettings();
  std::string base = URL.empty() ? std::string(kDefaultIamTokenServerURL) : URL;
  if (base.size() >= kTokenPath.size() &&
      std::string_view(base).substr(base.size() - kTokenPath.size()) == kTokenPath) {
    base.resize(base.size() - kTokenPath.size());
  }

  RequestBuilder builder = NewRequestBuilder("POST");
  if (Error err = builder.ResolveRequestURL(base, std::string(kTokenPath), nullptr)) {
    return Fail<IamTokenServerResponse>(err);
  }
  builder.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  builder.AddHeader("Accept", "application/json");
  // Added after the fixed headers so that a caller's value wins: an "Accept" of "text/plain"
  // replaces "application/json".
  for (const auto& [name, value] : Headers) builder.AddHeader(name, value);
  builder.AddFormData("grant_type", "", "",
                      std::string("urn:zoltri:params:oauth:grant-type:apikey"));
  builder.AddFormData("apikey", "", "", std::string(ApiKey));
  builder.AddFormData("response_type", "", "", std::string("cloud_iam"));
  if (!Scope.empty()) builder.AddFormData("scope", "", "", std::string(Scope));
  if (ctx != nullptr) builder.WithContext(ctx);
  auto built = builder.Build();
  if (!built.ok()) return Fail<IamTokenServerResponse>(built.error);
  platform::http::Request request = std::move(built.value);
  // Set with or without client credentials, since the form itself carries the API key.
  request.carries_platform_credential = true;
  if (!ClientId.empty() && !ClientSecret.empty()) {
    SetRequestHeader(request.headers, "Authorization",
                     platform::http::BasicAuthorization(ClientId, ClientSecret));
  }
  // Copied before the request is moved into the exchange; the refusal text below still needs the
  // address.
  const std::string token_url = request.url;

  std::shared_ptr<platform::http::Client> client = client_.GetOrMake(DisableSSLVerification);
  const auto decode = [this](const std::string& body) {
    Outcome<IamTokenServerResponse> reply = DecodeIamReply(body);
    // Done inside the decoder, so that the tokens are already held for masking when the exchange
    // returns them.
    if (reply.ok()) reply_secrets_.Reset({reply.value.AccessToken, reply.value.RefreshToken});
    return reply;
  };
  return ExchangeToken<IamTokenServerResponse>(
      *client, std::move(request), decode, [&token_url](const TokenReply& reply) {
        // The service's own words are preferred: a 500 with the body "down" gives "down". Only an
        // empty body gives the status and the address, with any password in the URL masked.
        return reply.body.empty()
                   ? fmt::format(
                         "unexpected status code {} received from IAM token server {}",
                         reply.status,
                         platform::redact::Bounded(platform::redact::Masker::kURL, token_url))
                   : reply.body;
      });
}

Outcome<std::shared_ptr<iamTokenData>> newIamTokenData(const IamTokenServerResponse* reply) {
  if (reply == nullptr) {
    return Fail<std::shared_ptr<iamTokenData>>(Error("Error while trying to parse access token!"));
  }
  // Expiration is a point in time and ExpiresIn a lifetime; the renewal time is derived from both.
  // A lifetime of 3600 seconds puts it 720 seconds before the expiration.
  return Ok(
      CachedToken(reply->AccessToken, reply->Expiration, static_cast<double>(reply->ExpiresIn)));
}

Outcome<std::shared_ptr<IamAuthenticator>> NewIamAuthenticator(
    std::string apikey, std::string url, std::string clientId, std::string clientSecret,
    bool disableSSLVerification, std::map<std::string, std::string> headers) {
  auto authenticator = std::make_shared<IamAuthenticator>();
  authenticator->ApiKey = std::move(apikey);
  authenticator->URL = std::move(url);
  authenticator->ClientId = std::move(clientId);
  authenticator->ClientSecret = std::move(clientSecret);
  authenticator->DisableSSLVerification = disableSSLVerification;
  authenticator->Headers = std::move(headers);
  return Validated(std::move(authenticator));
}

Outcome<std::shared_ptr<IamAuthenticator>> newIamAuthenticatorFromMap(
    const ServiceProperties* properties) {
  if (properties == nullptr) {
    return Fail<std::shared_ptr<IamAuthenticator>>(Error(ERRORMSG_PROPS_MAP_NIL));
  }
  const ServiceProperties& p = *properties;
  // Absent properties are passed as empty strings, so a missing APIKEY fails validation as a
  // required property. "T" turns certificate checks off, while "yes" and "tRUE" leave them on.
  auto made =
      NewIamAuthenticator(PropertyOrEmpty(p, "APIKEY"), PropertyOrEmpty(p, "AUTH_URL"),
                          PropertyOrEmpty(p, "CLIENT_ID"), PropertyOrEmpty(p, "CLIENT_SECRET"),
                          ReadTruthValue(PropertyOrEmpty(p, "AUTH_DISABLE_SSL")), {});
  // Scope is no parameter of the factory and is not validated, so it is set afterwards, and only
  // when there is an authenticator to set it on.
  if (made.ok()) made.value->Scope = PropertyOrEmpty(p, "SCOPE");
  return made;
}

}  // namespace core
