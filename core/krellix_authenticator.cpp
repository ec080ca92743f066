/*
 * Trades a username plus either a password or an API key for a token at /v1/authorize, then builds
 * a cache entry timed by the token's own claims. The constructor gives the base class both steps:
 * requestToken makes the HTTP exchange and newKrlxTokenData turns its reply into cached data. The
 * property-map factory feeds the plain one, which fills in the fields before they are checked.
 * Credentials and the received token are registered as held secrets along the way, so that error
 * text can be masked.
 */
#include "core/krellix_authenticator.h"

#include <utility>

#include "core/request_builder.h"
#include "core/token_cache_internal.h"
#include "core/token_claims_internal.h"
#include "core/token_properties.h"
#include "platform/json/json.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"

namespace core {

using platform::context::Context;
using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

namespace {

// Process-wide locks of the Krellix kind.
std::mutex krlxRequestTokenMutex;
std::mutex krlxNeedsRefreshMutex;

// On a parse failure the partly filled reply is dropped and only the error goes back.
Outcome<krlxTokenServerResponse> DecodeKrlxReply(const std::string& body) {
  krlxTokenServerResponse reply;
  auto parsed = ParseReplyObject(body, {{"token", &reply.Token},
                                        {"_messageCode_", &reply.MessageCode},
                                        {"message", &reply.Message}});
  if (!parsed.ok()) return Fail<krlxTokenServerResponse>(parsed.error);
  return Ok(std::move(reply));
}

}  // namespace

// Every instance passes the same two mutexes, so separate authenticators share their locking. The
// fetch lambda keeps a raw this and must not run once the object is gone.
KrellixAuthenticator::KrellixAuthenticator()
    : TokenAuthenticator(krlxRequestTokenMutex, krlxNeedsRefreshMutex, /*clear_on_failure=*/true,
                         FetchThrough([this](const Context::Ptr& ctx) { return requestToken(ctx); },
                                      newKrlxTokenData)) {}

// Stopping the cache here, in the destructor body, comes while the members that requestToken reads
// still exist; they are destroyed right after it.
KrellixAuthenticator::~KrellixAuthenticator() { cache_.Stop(); }

void KrellixAuthenticator::HoldSettings() { settings_secrets_.Reset({Password, APIKey}); }

Error KrellixAuthenticator::Validate() {
  HoldSettings();
  if (Username.empty()) return RequiredPropertyError("Username");
  // The two tests are equal when both credentials are missing or both are set, and either case is
  // an error. Only exactly one non-empty value passes.
  if (APIKey.empty() == Password.empty()) return ExclusivePropertiesError("APIKey", "Password");
  if (URL.empty()) return RequiredPropertyError("URL");
  return {};
}

Outcome<krlxTokenServerResponse> KrellixAuthenticator::requestToken(const Context::Ptr& ctx) {
  // Held before the request is built, so that an echo of it in any text is masked.
  HoldSettings();
  RequestBuilder builder = NewRequestBuilder("POST");
  if (Error err = builder.ResolveRequestURL(URL, "/v1/authorize", nullptr)) {
    return Fail<krlxTokenServerResponse>(err);
  }
  for (const auto& [name, value] : Headers) builder.AddHeader(name, value);
  builder.AddHeader("Content-Type", "application/json");
  platform::json::OrderedJson body = platform::json::OrderedJson::object();
  body["username"] = Username;
  // An empty credential is left out of the body, not sent as an empty string. Nothing here repeats
  // the check for exactly one, so fields changed after validation could put both in or neither.
  if (!Password.empty()) body["password"] = Password;
  if (!APIKey.empty()) body["api_key"] = APIKey;
  if (Error err = builder.SetBodyContentJSON(body)) return Fail<krlxTokenServerResponse>(err);
  if (ctx != nullptr) builder.WithContext(ctx);
  auto built = builder.Build();
  if (!built.ok()) return Fail<krlxTokenServerResponse>(built.error);

  // This local pointer keeps the client alive during the exchange, which receives only a
  // reference.
  std::shared_ptr<platform::http::Client> client = client_.GetOrMake(DisableSSLVerification);
  const auto decode = [this](const std::string& body) {
    Outcome<krlxTokenServerResponse> reply = DecodeKrlxReply(body);
    // The token is registered as soon as it is decoded, before newKrlxTokenData parses it and may
    // report an error that quotes it.
    if (reply.ok()) reply_secrets_.Reset({reply.value.Token});
    return reply;
  };
  return ExchangeToken<krlxTokenServerResponse>(*client, std::move(built.value), decode,
                                                [](const TokenReply& reply) { return reply.body; });
}

Outcome<std::shared_ptr<krlxTokenData>> newKrlxTokenData(const krlxTokenServerResponse& reply) {
  Outcome<coreJWTClaims> claims = parseJWT(reply.Token);
  if (!claims.ok()) {
    // The reader's complaint may quote the token's claims: only its start is shown.
    return Fail<std::shared_ptr<krlxTokenData>>(
        Error(platform::redact::Bounded(platform::redact::Masker::kHeld, claims.error.Message(),
                                        platform::text::kErrorBodyPrefix)));
  }
  // Lifetime comes from the two claims alone, not the local clock: issued at 1000 and expiring at
  // 4600 gives 3600. Converting before subtracting lets an expiry earlier than the issue time come
  // out negative.
  const double lifetime =
      static_cast<double>(claims.value.ExpiresAt) - static_cast<double>(claims.value.IssuedAt);
  return Ok(CachedToken(reply.Token, claims.value.ExpiresAt, lifetime));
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
  // Checking comes last because it needs the fields assigned above.
  return Validated(std::move(authenticator));
}

Outcome<std::shared_ptr<KrellixAuthenticator>> newKrellixAuthenticatorFromMap(
    const ServiceProperties* properties) {
  // A null map gets its own error, distinct from the one for a missing property.
  if (properties == nullptr) {
    return Fail<std::shared_ptr<KrellixAuthenticator>>(Error(ERRORMSG_PROPS_MAP_NIL));
  }
  const ServiceProperties& p = *properties;
  // No extra headers can come from the map, so the header argument is empty.
  return newAuthenticator(PropertyOrEmpty(p, "AUTH_URL"), PropertyOrEmpty(p, "USERNAME"),
                          PropertyOrEmpty(p, "PASSWORD"), PropertyOrEmpty(p, "APIKEY"),
                          ReadTruthValue(PropertyOrEmpty(p, "AUTH_DISABLE_SSL")), {});
}

}  // namespace core
