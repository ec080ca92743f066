#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/authenticator.h"
#include "core/detailed_response.h"
#include "core/token_background.h"
#include "platform/clock/clock.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/redact/redact.h"

// The token cache shared by the identity-service and Krellix authenticators, and the pieces of
// their token exchanges that are the same for both.
namespace core {

// A cached access token. Replaced as a whole on renewal; after creation only RefreshTime changes
// (under the kind's process-wide refresh lock).
struct TokenData {
  std::string AccessToken;
  int64_t RefreshTime = 0;  // Unix seconds: from here on a request starts a background renewal
  int64_t Expiration = 0;   // Unix seconds: from here on the token is not used
};
using iamTokenData = TokenData;
using krlxTokenData = TokenData;

// The cache of one token authenticator: the tokenData reference under tokenDataMutex, the
// synchronous fetch under the kind's process-wide request lock, and the background renewal
// started at most once a minute per token. The fetch runs one token request and turns the reply
// into a token; it is given the context of the work it runs for (a background renewal's ends
// when the cache is stopped). The token it stores is held as a secret (platform::redact::Secrets)
// until it is replaced or the cache goes, and after that for as long as a request that was given
// it keeps what getToken handed it.
class TokenCache {
 public:
  using Fetch = std::function<platform::error::Outcome<std::shared_ptr<TokenData>>(
      const platform::context::Context::Ptr& ctx)>;

  // request_mutex and refresh_mutex are the kind's process-wide locks. With clear_on_failure a
  // failed fetch empties the cache; otherwise the cache keeps what it held.
  TokenCache(std::mutex& request_mutex, std::mutex& refresh_mutex, bool clear_on_failure,
             Fetch fetch);
  ~TokenCache();
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // The token to put on a request: the cached one while it is valid (starting a background
  // renewal once it is due), else a freshly fetched one. It is the token of the record decided
  // on, whatever a renewal stores meanwhile. With held, *held keeps that token held as a secret
  // for as long as the caller keeps it.
  [[nodiscard]] platform::error::Outcome<std::string> getToken(Authenticator::Held* held = nullptr);

  // The cached token; nullptr before the first fetch and after a failure that clears it.
  std::shared_ptr<TokenData> getTokenData() const;

  // The clock validity and renewal are judged by; nullptr restores the system clock.
  void SetClock(std::shared_ptr<const platform::clock::Clock> clock) {
    clock_.Set(std::move(clock));
  }
  // Whole Unix seconds.
  int64_t Now() const { return clock_.UnixSeconds(); }

  // For tests: a renewal that a request starts runs to its end in the request's own thread
  // before getToken goes on, as if it ended before the caller read on.
  void RunRenewalsInCallerThread(bool in_caller) { renew_in_caller_ = in_caller; }

  // Waits until the background renewals started so far have ended.
  void WaitForBackgroundWork();
  // Cancels the running renewals and waits for them; starts none afterwards. The owner calls it
  // before anything the fetch uses goes away.
  void Stop();

 private:
  // A cached token with what holds its AccessToken as a secret; read and replaced together,
  // under tokenDataMutex.
  struct Record {
    std::shared_ptr<TokenData> data;
    std::shared_ptr<const platform::redact::Secrets> secrets;
  };
  Record getRecord() const;
  // Stores data, with a new holder of its token, and returns what is now cached.
  Record setTokenData(std::shared_ptr<TokenData> data);

  // Takes the kind's request lock and fetches unless another caller has meanwhile stored a
  // valid token; the record found valid or stored.
  [[nodiscard]] platform::error::Outcome<Record> synchronizedRequestToken();
  // One fetch; the record stored on success.
  [[nodiscard]] platform::error::Outcome<Record> invokeRequestTokenData(
      const platform::context::Context::Ptr& ctx);

  bool isTokenValid(const TokenData& data) const;
  // True (and RefreshTime moved a minute ahead) when the token is due for renewal.
  bool needsRefresh(TokenData& data) const;

  std::mutex& request_mutex_;
  std::mutex& refresh_mutex_;
  const bool clear_on_failure_;
  const Fetch fetch_;

  mutable std::mutex tokenDataMutex;
  std::shared_ptr<TokenData> tokenData;
  // Holds tokenData's AccessToken; replaced with tokenData. A request given the token keeps a
  // reference to it, so that a replaced token stays held while that request may still be
  // answered or printed.
  std::shared_ptr<const platform::redact::Secrets> token_secrets_;

  std::atomic<bool> renew_in_caller_{false};

  platform::clock::ClockHolder clock_;

  BackgroundTasks tasks_;
};

// The HTTP client of one authenticator's token or login requests: the one given, else one made
// once, at the first request. Thread-safe.
class TokenClientHolder {
 public:
  std::shared_ptr<platform::http::Client> Get() const;
  void Set(std::shared_ptr<platform::http::Client> client);
  // The client, made now with NewTokenClient(disable_ssl_verification) when there is none.
  std::shared_ptr<platform::http::Client> GetOrMake(bool disable_ssl_verification);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<platform::http::Client> client_;
};

// A whole answer of a token or login service.
struct TokenReply {
  int status = 0;
  platform::http::HeaderList headers;
  std::string body;
};

// Sends request and reads the answer whole, at most platform::http::kMaxTokenAnswerBytes of it
// (after gzip decoding) whatever the client's own bound. The request's body is a credential, so
// a redirect to another origin is not followed (the transport's kRedirectRefused error, naming
// the refused address with its password masked; nothing is sent there); one on the same origin
// is. A transport failure, and an answer past the bound (a kBodyTooLarge failure naming the
// bound), are returned unchanged.
[[nodiscard]] platform::error::Outcome<TokenReply> SendTokenRequest(
    platform::http::Client& client, platform::http::Request request);

// The error of a refused token or login request: an AuthenticationError whose response holds the
// status code, the headers and the body as RawResult, with message as its text: every held secret
// in it masked (a service may quote the request, key and credentials included), then shortened to
// its first platform::text::kErrorBodyPrefix bytes and a note of what was left out.
platform::error::Error RefusedReplyError(const TokenReply& reply, std::string_view message);

// What the identity-service and Krellix authenticators share: the cached token put on each
// request, the token cache's clock and background work, and the HTTP client of the token
// requests. A derived class calls cache_.Stop() in its destructor, so that no renewal runs once
// its settings are gone. The secrets of its settings and of the replies it receives are held
// (platform::redact::Secrets) until they change or the authenticator goes.
class TokenAuthenticator : public Authenticator {
 public:
  TokenAuthenticator(const TokenAuthenticator&) = delete;
  TokenAuthenticator& operator=(const TokenAuthenticator&) = delete;

  // Sets the one "Authorization: Bearer <token>" from the cached or a freshly fetched token; on
  // an error the request stays as it was.
  [[nodiscard]] platform::error::Error Authenticate(platform::http::Request& request) override;
  // The same; *held keeps the token put on the request held.
  [[nodiscard]] platform::error::Error AuthenticateHolding(platform::http::Request& request,
                                                           Held* held) override;

  // The HTTP client of the token requests: the one given, else the one made at the first token
  // request (nullptr before that).
  std::shared_ptr<platform::http::Client> Client() const { return client_.Get(); }
  void SetClient(std::shared_ptr<platform::http::Client> client) { client_.Set(std::move(client)); }

  // Replaces the clock that validity and renewal are judged by.
  void SetClock(std::shared_ptr<const platform::clock::Clock> clock) {
    cache_.SetClock(std::move(clock));
  }
  // Waits until the background renewals started so far have ended.
  void WaitForBackgroundWork() { cache_.WaitForBackgroundWork(); }
  TokenCache& cache() { return cache_; }

 protected:
  // The arguments are those of the TokenCache.
  TokenAuthenticator(std::mutex& request_mutex, std::mutex& refresh_mutex, bool clear_on_failure,
                     TokenCache::Fetch fetch)
      : cache_(request_mutex, refresh_mutex, clear_on_failure, std::move(fetch)) {}

  TokenClientHolder client_;
  // The credentials of the settings, held again each time the settings are used (they are public
  // fields and may have changed), and the tokens of the last reply.
  platform::redact::Secrets settings_secrets_;
  platform::redact::Secrets reply_secrets_;
  TokenCache cache_;
};

}  // namespace core
