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

std::shared_ptr<TokenData> TokenCache::getTokenData() const {
  std::lock_guard<std::mutex> lock(tokenDataMutex);
  return tokenData;
}

void TokenCache::setTokenData(std::shared_ptr<TokenData> data) {
  std::lock_guard<std::mutex> lock(tokenDataMutex);
  // The new token is held before the old one is let go.
  if (data != nullptr) {
    token_secrets_.Reset({data->AccessToken});
  } else {
    token_secrets_.Clear();
  }
  tokenData = std::move(data);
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

Outcome<std::string> TokenCache::getToken() {
  std::shared_ptr<TokenData> data = getTokenData();
  if (data == nullptr || !isTokenValid(*data)) {
    if (Error err = synchronizedRequestToken()) return Fail<std::string>(err);
  } else if (needsRefresh(*data)) {
    // The current token still serves this request; the renewal stores its result when done.
    tasks_.Start(nullptr, [this](const Context::Ptr& ctx) { (void)invokeRequestTokenData(ctx); });
  }
  data = getTokenData();
  if (data != nullptr && !data->AccessToken.empty()) return Ok(data->AccessToken);
  return Fail<std::string>(Error(kNoAccessTokenError));
}

Error TokenCache::synchronizedRequestToken() {
  std::lock_guard<std::mutex> lock(request_mutex_);
  std::shared_ptr<TokenData> data = getTokenData();
  if (data != nullptr && isTokenValid(*data)) return {};
  return invokeRequestTokenData(Context::Background());
}

Error TokenCache::invokeRequestTokenData(const Context::Ptr& ctx) {
  Outcome<std::shared_ptr<TokenData>> fetched = fetch_(ctx);
  // A reply without a usable access token (missing, empty or blank) fails the fetch: it never
  // takes the place of the token held, which a renewal in the background still puts on requests.
  if (fetched.ok() &&
      (fetched.value == nullptr || platform::text::IsBlankToken(fetched.value->AccessToken))) {
    fetched = Fail<std::shared_ptr<TokenData>>(Error(kNoAccessTokenError));
  }
  if (!fetched.ok()) {
    if (clear_on_failure_) setTokenData(nullptr);
    return fetched.error;
  }
  setTokenData(std::move(fetched.value));
  return {};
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
  Outcome<std::string> token = cache_.getToken();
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
