/*
 * Logs in to the database with a form POST and puts the resulting session cookie on outgoing
 * requests. AuthenticateHolding records the request's origin, headers and context under mu and
 * asks getCookie for a session, which logs in at once if there is no valid one. When a valid
 * session is due for renewal, a background task logs in and leaves the result in a one-slot queue,
 * and a later getCookie call takes it from there. Where both locks are needed, mu is taken before
 * refresh_mu_, and background tasks do not take mu.
 */
#include "pelorin-client/auth/couchdb_session_authenticator.h"

#include <utility>
#include <vector>

#include "core/request_builder.h"
#include "core/token_properties.h"
#include "core/utils.h"
#include "platform/http/authorization.h"
#include "platform/url/url.h"

namespace pelorin_client::auth {

using platform::context::Context;
using platform::error::Error;
using platform::error::Fail;
using platform::error::Ok;
using platform::error::Outcome;

namespace {

constexpr const char* kSessionCookieName = "AuthSession";

// Scheme, "://" and host (with port) of an absolute URL as the URL splitter reads it ("http:/h:1/x"
// names the host h:1, user information is left out); empty when it has no scheme or no host part.
std::string OriginOf(std::string_view url) {
  const platform::url::Parts parts = platform::url::Split(url);
  if (!parts.scheme || !parts.authority) return "";
  const size_t host_end = parts.port ? parts.port->end : parts.host.end;
  std::string origin(parts.scheme->Of(url));
  origin.append("://").append(url.substr(parts.host.begin, host_end - parts.host.begin));
  return origin;
}

}  // namespace

session::session(Cookie cookie, TimePoint expires, TimePoint refreshTime)
    : cookie(std::move(cookie)), expires(expires), refreshTime(refreshTime) {
  // The member is named through this because the parameter of the same name has been moved from by
  // now.
  cookie_secrets_.Hold(this->cookie.Value);
}

bool session::isValid(TimePoint now) const { return !cookie.Name.empty() && now < expires; }

// Test and update happen under one lock, so two callers cannot both be told to renew. With
// refreshTime at 100 s, a call at 101 s returns true and moves it to 161 s; calls up to and
// including 161 s return false.
bool session::needsRefresh(TimePoint now) {
  std::lock_guard<std::mutex> lock(refreshMutex);
  if (now > refreshTime) {
    refreshTime = now + std::chrono::seconds(60);
    return true;
  }
  return false;
}

Outcome<std::shared_ptr<session>> newSession(Cookie cookie, TimePoint now) {
  TimePoint expires;
  if (cookie.Expires) {
    expires = *cookie.Expires;
  } else {
    Outcome<TimePoint> held = ExpiryFromSessionValue(cookie.Value);
    if (!held.ok()) return Fail<std::shared_ptr<session>>(held.error);
    expires = held.value;
  }
  // Renew after 80% of the lifetime left now; integer division truncates toward zero.
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(expires - now);
  // With 600 s left, a fifth is 120 s, so renewal falls due 480 s from now. For a cookie already
  // expired the difference is negative and the time lands after expires, which has no effect
  // because isValid fails first.
  const TimePoint refreshTime = expires - std::chrono::duration_cast<TimePoint::duration>(left / 5);
  return Ok(std::make_shared<session>(std::move(cookie), expires, refreshTime));
}

CouchDbSessionAuthenticator::CouchDbSessionAuthenticator(std::string username, std::string password)
    : Username(std::move(username)), Password(std::move(password)) {
  // The fields never change, so what is held at construction stays right.
  credential_secrets_.HoldBasic(Username, Password);
}

CouchDbSessionAuthenticator::~CouchDbSessionAuthenticator() {
  {
    // Set under the mutex that handOver waits with, so the change cannot slip in between its test
    // and its wait and be missed.
    std::lock_guard<std::mutex> lock(refresh_mu_);
    stopping_ = true;
  }
  refresh_cv_.notify_all();
  // Comes after the wake-up, so that a task blocked on a full slot can leave handOver, and before
  // the members that the tasks use are destroyed.
  tasks_.Stop();
}

// Reports the first problem found, with missing values ahead of badly delimited ones. An empty
// Error means that both properties are acceptable.
Error CouchDbSessionAuthenticator::Validate() {
  if (Username.empty()) return core::RequiredPropertyError("Username");
  if (Password.empty()) return core::RequiredPropertyError("Password");
  if (core::HasBadFirstOrLastChar(Username)) return core::InvalidPropertyError("Username");
  if (core::HasBadFirstOrLastChar(Password)) return core::InvalidPropertyError("Password");
  return {};
}

void CouchDbSessionAuthenticator::SetDisableSSLVerification(bool disable) {
  disableSSLVerification = disable;
}

Error CouchDbSessionAuthenticator::Authenticate(platform::http::Request& request) {
  return AuthenticateHolding(request, nullptr);
}

Error CouchDbSessionAuthenticator::AuthenticateHolding(platform::http::Request& request,
                                                       Held* held) {
  Outcome<std::shared_ptr<session>> current;
  {
    // Held through getCookie, including a login made there, so requests arriving together wait for
    // one login and then share its session.
    std::lock_guard<std::mutex> lock(mu);
    url_ = OriginOf(request.url);
    header_ = request.headers;
    ctx_ = request.ctx != nullptr ? request.ctx : Context::Background();
    current = getCookie();
  }
  if (!current.ok()) return current.error;
  // The session holds its cookie's value while it lives: the request keeps it alive.
  if (held != nullptr) *held = current.value;
  const std::string pair = std::string(kSessionCookieName) + "=" + current.value->cookie.Value;
  std::optional<std::string> existing = platform::http::FindHeader(request.headers, "Cookie");
  // A cookie header already present is extended: "a=b" becomes "a=b; AuthSession=" and the value.
  // An empty one is replaced, which avoids a leading separator.
  core::SetRequestHeader(request.headers, "Cookie",
                         existing && !existing->empty() ? *existing + "; " + pair : pair);
  return {};
}

// Moves a renewed session from the slot into session_, so the caller must hold mu. Emptying the
// slot also lets a waiting handOver go on.
void CouchDbSessionAuthenticator::flushRefreshChannel() {
  std::shared_ptr<session> taken;
  {
    std::lock_guard<std::mutex> lock(refresh_mu_);
    taken.swap(refresh_);
  }
  refresh_cv_.notify_all();
  // A session that expired while it waited in the slot is dropped.
  if (taken != nullptr && taken->isValid(Now())) session_ = std::move(taken);
}

void CouchDbSessionAuthenticator::handOver(std::shared_ptr<session> s) {
  std::unique_lock<std::mutex> lock(refresh_mu_);
  // The slot stays full until a later getCookie empties it, so this wait can last as long as no
  // request comes. On stopping, the new session is discarded.
  refresh_cv_.wait(lock, [this] { return stopping_ || refresh_ == nullptr; });
  if (stopping_) return;
  refresh_ = std::move(s);
}

Outcome<std::shared_ptr<session>> CouchDbSessionAuthenticator::getCookie() {
  // Done first, so that a session renewed in the background is adopted before validity is judged
  // and can spare a login.
  flushRefreshChannel();
  const TimePoint now = Now();
  if (session_ == nullptr || !session_->isValid(now)) {
    Outcome<std::shared_ptr<session>> fresh = requestSession(LoginTarget{url_, header_, ctx_});
    // session_ is left as it was, so the next request tries to log in again.
    if (!fresh.ok()) return Fail<std::shared_ptr<session>>(fresh.error);
    session_ = std::move(fresh.value);
  } else if (session_->needsRefresh(now)) {
    LoginTarget target{url_, header_, ctx_};
    // The task works on its own copy of the target, since the next request overwrites url_,
    // header_ and ctx_. It may use this because the destructor stops the tasks.
    tasks_.Start(ctx_, [this, target = std::move(target)](const Context::Ptr& ctx) mutable {
      target.ctx = ctx;
      Outcome<std::shared_ptr<session>> fresh = requestSession(target);
      // A failed background login is dropped: the current session serves until it expires.
      if (fresh.ok()) handOver(std::move(fresh.value));
    });
  }
  // While a renewal runs, the present session is still the one returned.
  return Ok(session_);
}

// Runs both under mu and on background tasks without it, so it must take the request's data from
// target and not from the members that mu guards.
Outcome<std::shared_ptr<session>> CouchDbSessionAuthenticator::requestSession(
    const LoginTarget& target) {
  core::RequestBuilder builder = core::NewRequestBuilder("POST");
  if (Error err = builder.ResolveRequestURL(target.url, "/_session", nullptr)) {
    return Fail<std::shared_ptr<session>>(err);
  }
  builder.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  builder.AddFormData("name", "", "", std::string(Username));
  builder.AddFormData("password", "", "", std::string(Password));
  builder.WithContext(target.ctx);
  // The request's own headers go along, except its body's encoding (the login form is never
  // compressed) and those the login sets itself.
  std::vector<std::string> own;
  // The names are noted before any header is copied. Testing against builder.Header itself would
  // make the second of two request headers with the same name look like one of the login's own and
  // drop it.
  for (const auto& [name, values] : builder.Header) own.push_back(name);
  for (const platform::http::Header& h : target.header) {
    if (core::EqualFold(h.name, "Content-Encoding")) continue;
    bool taken = false;
    for (const std::string& name : own) taken = taken || core::EqualFold(name, h.name);
    if (!taken) builder.Header[h.name].push_back(h.value);
  }
  auto built = builder.Build();
  if (!built.ok()) return Fail<std::shared_ptr<session>>(built.error);
  platform::http::Request request = std::move(built.value);
  // Set after the copying, so the login carries its own credentials even if the request had an
  // Authorization header.
  core::SetRequestHeader(request.headers, "Authorization",
                         platform::http::BasicAuthorization(Username, Password));

  // The flag is atomic because a background login reads it without holding mu.
  std::shared_ptr<platform::http::Client> client = client_.GetOrMake(disableSSLVerification);
  Outcome<core::TokenReply> sent = core::SendTokenRequest(*client, std::move(request));
  if (!sent.ok()) return Fail<std::shared_ptr<session>>(sent.error);
  const core::TokenReply& reply = sent.value;
  if (reply.status >= 200 && reply.status <= 299) {
    std::optional<Cookie> cookie = FindSetCookie(reply.headers, kSessionCookieName);
    // A success status alone is not enough: without the cookie there is nothing to authenticate
    // later requests with.
    if (!cookie) {
      return Fail<std::shared_ptr<session>>(Error("Missing AuthSession cookie in the response"));
    }
    // The clock is read again after the reply, so the time the login took does not count as
    // remaining lifetime.
    return newSession(std::move(*cookie), Now());
  }
  return Fail<std::shared_ptr<session>>(core::RefusedReplyError(reply, reply.body));
}

Outcome<std::shared_ptr<CouchDbSessionAuthenticator>> NewCouchDbSessionAuthenticator(
    std::string username, std::string password) {
  // Runs Validate on the new object, so bad properties come back as an error instead of an
  // authenticator.
  return core::Validated(
      std::make_shared<CouchDbSessionAuthenticator>(std::move(username), std::move(password)));
}

Outcome<std::shared_ptr<CouchDbSessionAuthenticator>> NewCouchDbSessionAuthenticatorFromMap(
    const core::ServiceProperties* props) {
  if (props == nullptr) {
    return Fail<std::shared_ptr<CouchDbSessionAuthenticator>>(Error(core::ERRORMSG_PROPS_MAP_NIL));
  }
  // A missing property is passed on as an empty string, which validation then reports as required.
  return NewCouchDbSessionAuthenticator(core::PropertyOrEmpty(*props, "USERNAME"),
                                        core::PropertyOrEmpty(*props, "PASSWORD"));
}

}  // namespace pelorin_client::auth
