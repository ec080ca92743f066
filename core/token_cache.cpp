#include "core/token_cache.h"

#include <fmt/format.h>

#include <utility>

#include "core/authenticator.h"
#include "core/request_builder.h"
#include "core/token_cache_internal.h"
#include "core/utils.h"
#include "platform/http/token_timeout.h"
#include "platform/io/reader.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"

namespace core {

using platform::context::Context;
using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

namespace {

constexpr const char* kNoAccessTokenError = "Error while trying to get access token";

}  // namespace

int64_t RenewalTime(int64_t expiration, double lifetime) {
  // Claims come from the network: keep far-out values from overflowing instead of trusting them.
  const double ahead = lifetime * 0.2;
  if (!(ahead > -9.2e18 && ahead < 9.2e18)) return ahead > 0 ? INT64_MIN : INT64_MAX;
  int64_t result = 0;
  if (__builtin_sub_overflow(expiration, static_cast<int64_t>(ahead), &result)) {
    return ahead > 0 ? INT64_MIN : INT64_MAX;
  }
  return result;
}

std::shared_ptr<TokenData> CachedToken(std::string access_token, int64_t expiration,
                                       double lifetime) {
  auto data = std::make_shared<TokenData>();
  data->AccessToken = std::move(access_token);
  data->Expiration = expiration;
  data->RefreshTime = RenewalTime(expiration, lifetime);
  return data;
}

TokenCache::TokenCache(std::mutex& request_mutex, std::mutex& refresh_mutex, bool clear_on_failure,
                       Fetch fetch)
    : request_mutex_(request_mutex),
      refresh_mutex_(refresh_mutex),
      clear_on_failure_(clear_on_failure),
      fetch_(std::move(fetch)) {}

TokenCache::~TokenCache() { Stop(); }

std::shared_ptr<TokenData> TokenCache::getTokenData() const { return getRecord().data; }

TokenCache::Record TokenCache::getRecord() const {
  std::lock_guard<std::mutex> lock(tokenDataMutex);
  return Record{tokenData, token_secrets_};
}

TokenCache::Record TokenCache::setTokenData(std::shared_ptr<TokenData> data) {
  // The new token is held before the old one is let go; the old one stays held for as long as a
  // request that carries it keeps its holder.
  std::shared_ptr<platform::redact::Secrets> secrets;
  if (data != nullptr) {
    secrets = std::make_shared<platform::redact::Secrets>();
    secrets->Hold(data->AccessToken);
  }
  std::lock_guard<std::mutex> lock(tokenDataMutex);
  tokenData = std::move(data);
  token_secrets_ = std::move(secrets);
  return Record{tokenData, token_secrets_};
}

bool TokenCache::isTokenValid(const TokenData& data) const {
  return !data.AccessToken.empty() && Now() < data.Expiration;
}

bool TokenCache::needsRefresh(TokenData& data) const {
  std::lock_guard<std::mutex> lock(refresh_mutex_);
  const int64_t now = Now();
  if (data.RefreshTime >= 0 && now > data.RefreshTime) {
    data.RefreshTime = now + 60;
    return true;
  }
  return false;
}

Outcome<std::string> TokenCache::getToken(Authenticator::Held* held) {
  // One record read under the lock: what a renewal stores from here on is for later requests.
  Record record = getRecord();
  if (record.data == nullptr || !isTokenValid(*record.data)) {
    Outcome<Record> fetched = synchronizedRequestToken();
    if (!fetched.ok()) return Fail<std::string>(fetched.error);
    record = std::move(fetched.value);
  } else if (needsRefresh(*record.data)) {
    // The current token still serves this request; the renewal stores its result when done.
    if (renew_in_caller_) {
      (void)invokeRequestTokenData(Context::Background());
    } else {
      tasks_.Start(nullptr, [this](const Context::Ptr& ctx) { (void)invokeRequestTokenData(ctx); });
    }
  }
  if (record.data == nullptr || record.data->AccessToken.empty()) {
    return Fail<std::string>(Error(kNoAccessTokenError));
  }
  if (held != nullptr) *held = record.secrets;
  return Ok(record.data->AccessToken);
}

Outcome<TokenCache::Record> TokenCache::synchronizedRequestToken() {
  std::lock_guard<std::mutex> lock(request_mutex_);
  Record record = getRecord();
  if (record.data != nullptr && isTokenValid(*record.data)) return Ok(std::move(record));
  return invokeRequestTokenData(Context::Background());
}

Outcome<TokenCache::Record> TokenCache::invokeRequestTokenData(const Context::Ptr& ctx) {
  Outcome<std::shared_ptr<TokenData>> fetched = fetch_(ctx);
  // A reply without a usable access token (missing, empty or blank) fails the fetch: it never
  // takes the place of the token held, which a renewal in the background still puts on requests.
  if (fetched.ok() &&
      (fetched.value == nullptr || platform::text::IsBlankToken(fetched.value->AccessToken))) {
    fetched = Fail<std::shared_ptr<TokenData>>(Error(kNoAccessTokenError));
  }
  if (!fetched.ok()) {
    if (clear_on_failure_) setTokenData(nullptr);
    return Fail<Record>(fetched.error);
  }
  return Ok(setTokenData(std::move(fetched.value)));
}

void TokenCache::WaitForBackgroundWork() { tasks_.Wait(); }

void TokenCache::Stop() { tasks_.Stop(); }

std::shared_ptr<platform::http::Client> NewTokenClient(bool disable_ssl_verification) {
  platform::http::ClientOptions options;
  options.verify_tls = !disable_ssl_verification;
  options.timeout = platform::http::TokenTimeout(std::chrono::seconds(30));
  return std::make_shared<platform::http::Client>(std::move(options));
}

std::shared_ptr<platform::http::Client> TokenClientHolder::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return client_;
}

void TokenClientHolder::Set(std::shared_ptr<platform::http::Client> client) {
  std::lock_guard<std::mutex> lock(mu_);
  client_ = std::move(client);
}

std::shared_ptr<platform::http::Client> TokenClientHolder::GetOrMake(
    bool disable_ssl_verification) {
  std::lock_guard<std::mutex> lock(mu_);
  if (client_ == nullptr) client_ = NewTokenClient(disable_ssl_verification);
  return client_;
}

Error TokenAuthenticator::Authenticate(platform::http::Request& request) {
  return AuthenticateHolding(request, nullptr);
}

Error TokenAuthenticator::AuthenticateHolding(platform::http::Request& request, Held* held) {
  Outcome<std::string> token = cache_.getToken(held);
  if (!token.ok()) return token.error;
  SetRequestHeader(request.headers, "Authorization", fmt::format("Bearer {}", token.value));
  return {};
}

Outcome<TokenReply> SendTokenRequest(platform::http::Client& client,
                                     platform::http::Request request) {
  // The body carries a key, a password or a refresh token: it goes to the origin it was meant
  // for and nowhere else.
  request.same_origin_redirects_only = true;
  Outcome<platform::http::Response> sent = client.Send(std::move(request));
  if (!sent.ok()) return Fail<TokenReply>(sent.error);
  TokenReply reply;
  reply.status = sent.value.status_code;
  reply.headers = std::move(sent.value.headers);
  if (sent.value.body != nullptr) {
    // The bound holds whatever client the caller gave: a token or a login answer is small, and a
    // hostile service must not fill memory with a large or highly compressed one.
    std::shared_ptr<platform::io::Reader> body =
        platform::http::BoundBody(std::move(sent.value.body), platform::http::kMaxTokenAnswerBytes);
    Error read = platform::io::ReadAll(*body, &reply.body);
    body->Close();
    if (read) return Fail<TokenReply>(read);
  }
  return Ok(std::move(reply));
}

Error RefusedReplyError(const TokenReply& reply, std::string_view message) {
  auto response = std::make_shared<DetailedResponse>();
  response->StatusCode = reply.status;
  response->Headers = ToHeaderMap(reply.headers);
  response->RawResult = reply.body;
  // Masked before it is cut, so that no part of a secret is left at the cut.
  return NewAuthenticationError(
      std::move(response), Error(platform::redact::Bounded(platform::redact::Masker::kHeld, message,
                                                           platform::text::kErrorBodyPrefix)));
}

Outcome<platform::json::Json> ParseReplyObject(const std::string& body,
                                               std::initializer_list<ReplyTextMember> members) {
  auto parsed = platform::json::Parse(body);
  if (!parsed.ok()) return parsed;
  if (!parsed.value.is_object()) {
    return Fail<platform::json::Json>(Error("the reply is not a JSON object"));
  }
  for (const ReplyTextMember& m : members) {
    auto text = platform::json::ReadString(parsed.value, m.name);
    if (!text.ok()) return Fail<platform::json::Json>(text.error);
    *m.field = text.value.value_or("");
  }
  return parsed;
}

Error UnmarshalReplyError(const Error& complaint) {
  // A complaint may quote the reply (a number token that does not fit, or a service's echo of the
  // request): held secrets are masked and only its start is shown.
  return Error(
      fmt::format("error unmarshalling authentication response: {}",
                  platform::redact::Bounded(platform::redact::Masker::kHeld, complaint.Message(),
                                            platform::text::kErrorBodyPrefix)));
}

}  // namespace core
