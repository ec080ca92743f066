#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/authenticator.h"
#include "core/token_background.h"
#include "core/token_cache.h"
#include "pelorin-client/auth/session_cookie.h"
#include "platform/clock/clock.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/redact/redact.h"

// The database's login session: a POST of user name and password to "/_session" yields the
// "AuthSession" cookie that then authenticates every request until it expires.
namespace pelorin_client::auth {

// One login session. Its cookie's value is held as a secret (platform::redact::Secrets) while the
// session lives.
class session {
 public:
  session(Cookie cookie, TimePoint expires, TimePoint refreshTime);

  // Has a cookie and now is before expires.
  bool isValid(TimePoint now) const;
  // True once now is after refreshTime; refreshTime then moves a minute ahead, so a session
  // starts at most one background login per minute.
  bool needsRefresh(TimePoint now);

  const Cookie cookie;
  const TimePoint expires;

 private:
  std::mutex refreshMutex;
  TimePoint refreshTime;
  platform::redact::Secrets cookie_secrets_;
};

// A session of the cookie: its Expires attribute, else the expiry inside its value; the renewal
// due at 80% of the lifetime left at now.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<session>> newSession(Cookie cookie,
                                                                            TimePoint now);

// The password and the encoded basic credentials are held as secrets while the authenticator
// lives, and each session's cookie value while that session does: while the authenticator uses it
// and while a request that carries it keeps it (AuthenticateHolding).
class CouchDbSessionAuthenticator : public core::Authenticator {
 public:
  CouchDbSessionAuthenticator(std::string username, std::string password);
  ~CouchDbSessionAuthenticator() override;
  CouchDbSessionAuthenticator(const CouchDbSessionAuthenticator&) = delete;
  CouchDbSessionAuthenticator& operator=(const CouchDbSessionAuthenticator&) = delete;

  // Adds the session cookie to the request, logging in first when there is no valid session.
  [[nodiscard]] platform::error::Error Authenticate(platform::http::Request& request) override;
  // The same; *held keeps the session whose cookie the request carries, and so its value held.
  [[nodiscard]] platform::error::Error AuthenticateHolding(platform::http::Request& request,
                                                           Held* held) override;
  std::string AuthenticationType() const override { return core::AuthTypeCouchDbSession; }
  [[nodiscard]] platform::error::Error Validate() override;

  // Skip certificate checks of the login request; read when the client is made.
  void SetDisableSSLVerification(bool disable);
  // The HTTP client of the login requests: the one given, else the one made at the first login
  // (nullptr before that).
  std::shared_ptr<platform::http::Client> Client() const { return client_.Get(); }
  void SetClient(std::shared_ptr<platform::http::Client> client) { client_.Set(std::move(client)); }

  // Replaces the clock that validity and renewal are judged by; nullptr restores the system
  // clock.
  void SetClock(std::shared_ptr<const platform::clock::Clock> clock) {
    clock_.Set(std::move(clock));
  }
  // Waits until the background logins started so far have ended (a finished login waiting for a
  // free slot counts as running).
  void WaitForBackgroundWork() { tasks_.Wait(); }

  const std::string Username;
  const std::string Password;

 private:
  // What a login needs of the request being authenticated, copied under mu.
  struct LoginTarget {
    std::string url;  // origin: scheme "://" host
    platform::http::HeaderList header;
    platform::context::Context::Ptr ctx;
  };

  // The session whose cookie goes on the request (the session, so that the request can keep its
  // cookie held). Called with mu held.
  [[nodiscard]] platform::error::Outcome<std::shared_ptr<session>> getCookie();
  void flushRefreshChannel();
  [[nodiscard]] platform::error::Outcome<std::shared_ptr<session>> requestSession(
      const LoginTarget& target);
  // Puts a session from a background login into the slot, waiting until it is free; gives up
  // when the authenticator stops.
  void handOver(std::shared_ptr<session> s);
  TimePoint Now() const { return clock_.Now(); }

  // Guards session_, url_, header_ and ctx_; held through a synchronous login.
  std::mutex mu;
  std::shared_ptr<session> session_;
  std::string url_;
  platform::http::HeaderList header_;
  platform::context::Context::Ptr ctx_;

  // The one-slot queue of sessions from background logins.
  std::mutex refresh_mu_;
  std::condition_variable refresh_cv_;
  std::shared_ptr<session> refresh_;
  bool stopping_ = false;

  core::TokenClientHolder client_;
  std::atomic<bool> disableSSLVerification{false};

  platform::redact::Secrets credential_secrets_;

  platform::clock::ClockHolder clock_;

  // Last: destroyed first.
  core::BackgroundTasks tasks_;
};

[[nodiscard]] platform::error::Outcome<std::shared_ptr<CouchDbSessionAuthenticator>>
NewCouchDbSessionAuthenticator(std::string username, std::string password);
// From USERNAME and PASSWORD; props nullptr for a missing map.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<CouchDbSessionAuthenticator>>
NewCouchDbSessionAuthenticatorFromMap(const core::ServiceProperties* props);

}  // namespace pelorin_client::auth
