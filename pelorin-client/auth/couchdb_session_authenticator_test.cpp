#include "pelorin-client/auth/couchdb_session_authenticator.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/token_redirect_test_support.h"
#include "core/token_test_support.h"
#include "platform/base64/base64.h"
#include "platform/clock/clock.h"
#include "platform/http/authorization.h"
#include "platform/redact/redact.h"
#include "testing/test_server.h"

namespace pelorin_client::auth {
namespace {

using core::token_test::BasicCredentials;
using core::token_test::ParseForm;
using test_support::CannedResponse;
using test_support::RecordedRequest;
using test_support::TestServer;

constexpr int64_t kStart = 1'700'000'000;
constexpr const char* kPassword = "my-secret-pw";

// A session cookie value that holds its expiry: base64 of "alice:<hex seconds>:<hash>".
std::string SessionValue(int64_t expires, const std::string& hash = "hash") {
  return platform::base64::Encode(fmt::format("alice:{:X}:{}", expires, hash));
}

CannedResponse LoginReply(const std::string& cookie_line) {
  CannedResponse r = CannedResponse::Json(200, R"({"ok":true,"name":"alice","roles":[]})");
  r.headers.push_back({"Set-Cookie", cookie_line});
  return r;
}

CannedResponse LoginReplyExpiringAt(int64_t expires, const std::string& hash = "hash") {
  return LoginReply("AuthSession=" + SessionValue(expires, hash) + "; Version=1; Path=/; HttpOnly");
}

class CouchDbSessionAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  std::shared_ptr<CouchDbSessionAuthenticator> Make() {
    auto made = NewCouchDbSessionAuthenticator("alice", kPassword);
    EXPECT_TRUE(made.ok()) << made.error.Message();
    made.value->SetClock(clock_);
    return made.value;
  }

  platform::http::Request RequestTo(const std::string& path) {
    platform::http::Request request;
    request.method = "GET";
    request.url = server_.url() + path;
    return request;
  }

  // Authenticates a request; the Cookie value it got (nullopt on an error).
  std::optional<std::string> CookieOf(CouchDbSessionAuthenticator& auth,
                                      platform::error::Error* err = nullptr) {
    platform::http::Request request = RequestTo("/db/doc?rev=1");
    platform::error::Error e = auth.Authenticate(request);
    if (err != nullptr) *err = e;
    if (e) {
      EXPECT_TRUE(request.headers.empty());
      return std::nullopt;
    }
    return platform::http::FindHeader(request.headers, "Cookie");
  }

  test_support::ScopedEnv env_;
  TestServer server_;
  std::shared_ptr<platform::clock::FakeClock> clock_ =
      platform::clock::FakeClock::AtUnixSeconds(kStart);
};

TEST(CouchDbSessionAuthenticatorValidateTest, ChecksInOrder) {
  const std::string invalid =
      "The %s property is invalid. Please remove any surrounding {, }, or \" characters.";
  struct Row {
    std::string username, password, message;
  };
  const Row rows[] = {
      {"", "", "The Username property is required but was not specified."},
      {"", "{p}", "The Username property is required but was not specified."},
      {"u", "", "The Password property is required but was not specified."},
      {"{u}", "p\"",
       "The Username property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"u", "p\"",
       "The Password property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"u", "p", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.username + "/" + row.password);
    auto made = NewCouchDbSessionAuthenticator(row.username, row.password);
    if (row.message.empty()) {
      ASSERT_TRUE(made.ok());
      EXPECT_EQ(made.value->AuthenticationType(), "COUCHDB_SESSION");
    } else {
      EXPECT_EQ(made.value, nullptr);
      EXPECT_EQ(made.error.Message(), row.message);
    }
  }
  EXPECT_EQ(NewCouchDbSessionAuthenticatorFromMap(nullptr).error.Message(),
            "The 'properties' map cannot be nil.");
  core::ServiceProperties props{{"USERNAME", "u"}};
  EXPECT_EQ(NewCouchDbSessionAuthenticatorFromMap(&props).error.Message(),
            "The Password property is required but was not specified.");
}

TEST_F(CouchDbSessionAuthenticatorTest, FirstRequestLogsInAndCarriesTheCookie) {
  server_.Enqueue(LoginReplyExpiringAt(kStart + 600));
  auto auth = Make();
  platform::http::Request request = RequestTo("/db/doc?rev=1");
  request.headers.push_back({"Cookie", "other=1"});
  ASSERT_FALSE(auth->Authenticate(request));
  EXPECT_EQ(platform::http::FindHeaders(request.headers, "Cookie"),
            std::vector<std::string>{"other=1; AuthSession=" + SessionValue(kStart + 600)});

  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest login = server_.last();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.target, "/_session");
  EXPECT_EQ(login.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(BasicCredentials(login.Header("Authorization")), std::string("alice:") + kPassword);
  std::map<std::string, std::string> form{{"name", "alice"}, {"password", kPassword}};
  EXPECT_EQ(ParseForm(login.body), form);

  // The session serves the next requests without another login.
  EXPECT_EQ(CookieOf(*auth), "AuthSession=" + SessionValue(kStart + 600));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(CouchDbSessionAuthenticatorTest, LoginCarriesTheRequestsHeadersButNotItsEncoding) {
  server_.Enqueue(LoginReplyExpiringAt(kStart + 600));
  auto auth = Make();
  platform::http::Request request = RequestTo("/db/_bulk_docs");
  request.method = "POST";
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"Content-Encoding", "gzip"},
                     {"X-Multi", "a"},
                     {"X-Multi", "b"},
                     {"Authorization", "Bearer other"}};
  ASSERT_FALSE(auth->Authenticate(request));
  RecordedRequest login = server_.last();
  EXPECT_EQ(login.Header("Accept"), "application/json");
  EXPECT_EQ(login.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(login.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(login.HeaderCount("Content-Encoding"), 0u);
  EXPECT_EQ(login.HeaderCount("X-Multi"), 2u);
  EXPECT_EQ(login.HeaderCount("Authorization"), 1u);
  EXPECT_EQ(BasicCredentials(login.Header("Authorization")), std::string("alice:") + kPassword);
  EXPECT_EQ(ParseForm(login.body).at("name"), "alice");
}

TEST_F(CouchDbSessionAuthenticatorTest, ExpiresAttributeDecidesOverTheValue) {
  server_.Enqueue(LoginReply("AuthSession=opaque; Expires=Wed, 21 Oct 2099 07:28:00 GMT"));
  auto auth = Make();
  EXPECT_EQ(CookieOf(*auth), "AuthSession=opaque");
}

TEST_F(CouchDbSessionAuthenticatorTest, LoginFailures) {
  CannedResponse no_cookie = CannedResponse::Json(200, R"({"ok":true})");
  CannedResponse other_cookie = LoginReply("authsession=" + SessionValue(kStart + 600));
  CannedResponse refused =
      CannedResponse::Json(401, R"({"error":"unauthorized","reason":"100% wrong"})");
  refused.headers.push_back({"WWW-Authenticate", "Basic realm=\"server\""});
  struct Row {
    CannedResponse reply;
    std::string message;
    int refused_status;  // 0: not an AuthenticationError
  };
  const Row rows[] = {
      {no_cookie, "Missing AuthSession cookie in the response", 0},
      {other_cookie, "Missing AuthSession cookie in the response", 0},
      {LoginReply("AuthSession=" + platform::base64::Encode("alice:xyz:hash")),
       "Invalid format for AuthSession: the expiry field is not a hexadecimal number", 0},
      {LoginReply("AuthSession=" + platform::base64::Encode("alice")),
       "Invalid format for AuthSession: no expiry field", 0},
      {refused, R"({"error":"unauthorized","reason":"100% wrong"})", 401},
      {CannedResponse::Text(500, ""), "", 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    server_.Enqueue(row.reply);
    auto auth = Make();
    platform::error::Error err;
    EXPECT_EQ(CookieOf(*auth, &err), std::nullopt);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), row.message);
    EXPECT_EQ(err.Message().find(kPassword), std::string::npos);
    auto payload = err.Payload<core::AuthenticationError>();
    if (row.refused_status == 0) {
      EXPECT_EQ(payload, nullptr);
    } else {
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(payload->Response->StatusCode, row.refused_status);
      EXPECT_EQ(payload->Response->RawResult, row.reply.body);
    }
  }
}

// A login service that answers too much, packs a huge answer into a small gzip member, or holds
// the connection: the login ends with the bound's or the time-out's error, and no session is
// kept, so the next request logs in again. Every 2xx answer sets a valid session cookie, so that
// only its body can stop it.
TEST_F(CouchDbSessionAuthenticatorTest, HostileLoginAnswersEndTheLogin) {
  const std::string cookie = "AuthSession=" + SessionValue(kStart + 600);
  core::token_test::ExpectHostileAnswersEnd(
      server_,
      core::token_test::HostileAnswers(R"({"ok":true,"name":"alice","roles":[]})",
                                       {{"Set-Cookie", cookie + "; Path=/"}}),
      cookie, [this] { return Make(); },
      [this](CouchDbSessionAuthenticator& auth, platform::error::Error* err) {
        return CookieOf(auth, err);
      },
      [this](CouchDbSessionAuthenticator& auth) {
        const size_t before = server_.request_count();
        server_.Enqueue(LoginReplyExpiringAt(kStart + 600, "next"));
        EXPECT_EQ(CookieOf(auth), "AuthSession=" + SessionValue(kStart + 600, "next"));
        EXPECT_EQ(server_.request_count(), before + 1);
      });
}

// The password, the encoded basic credentials and the session cookie's value are masked in
// every text while the authenticator holds them, and not once it goes.
TEST_F(CouchDbSessionAuthenticatorTest, HoldsItsSecretsWhileItLives) {
  const std::string password = "session-held-pw-1";
  const std::string value = SessionValue(kStart + 600, "held-hash-1");
  server_.Enqueue(LoginReply("AuthSession=" + value + "; Path=/"));
  auto made = NewCouchDbSessionAuthenticator("alice", password);
  ASSERT_TRUE(made.ok()) << made.error.Message();
  std::shared_ptr<CouchDbSessionAuthenticator> auth = std::move(made.value);
  auth->SetClock(clock_);
  // Stages: made, logged in, after the authenticator went.
  const std::vector<core::token_test::HeldRow> rows = {
      {password, {true, true, false}},
      {platform::http::EncodedBasicCredentials("alice", password), {true, true, false}},
      {value, {false, true, false}},
  };
  core::token_test::ExpectHeldAt(rows, 0);
  EXPECT_EQ(CookieOf(*auth), "AuthSession=" + value);
  core::token_test::ExpectHeldAt(rows, 1);
  auth.reset();
  core::token_test::ExpectHeldAt(rows, 2);
}

// A login service that refuses with a plain-text body quoting the request: the error text shows
// neither the password of the form nor the basic credentials, while the response keeps the body
// as received.
TEST_F(CouchDbSessionAuthenticatorTest, RefusalQuotingTheLoginShowsNoSecret) {
  const std::string password = "session echo/pw 1";
  const std::string encoded = platform::http::EncodedBasicCredentials("alice", password);
  auto server_handling = server_.SetHandler(core::token_test::EchoingRefusal(401));
  auto made = NewCouchDbSessionAuthenticator("alice", password);
  ASSERT_TRUE(made.ok()) << made.error.Message();
  platform::error::Error err;
  EXPECT_EQ(CookieOf(*made.value, &err), std::nullopt);
  ASSERT_TRUE(err);
  auto refused = err.Payload<core::AuthenticationError>();
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(refused->Response, nullptr);
  const std::string raw = refused->Response->RawResult.value_or("");
  // The service did quote them.
  EXPECT_THAT(raw, ::testing::HasSubstr("password=session+echo%2Fpw+1"));
  EXPECT_THAT(raw, ::testing::HasSubstr("Basic " + encoded));
  core::token_test::ExpectNoSecretIn(err.Message(), {password, encoded});
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("cannot serve POST /_session"));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("password=[REDACTED]"));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("Basic [REDACTED]"));
}

// The login follows a redirect on its own origin only: to another host it ends with the
// transport's refusal naming the address (its password masked), the other host receives nothing
// (though it would hand out a session) and no session is kept; on the same origin the 307 is
// followed with the form whole.
TEST_F(CouchDbSessionAuthenticatorTest, LoginFollowsNoRedirectToAnotherOrigin) {
  core::token_test::OtherHostServer other;
  other.Answer(LoginReplyExpiringAt(kStart + 600, "elsewhere"));
  core::token_test::ExpectRedirectsOfTheExchange(
      server_,
      {
          {"307 to another host", 307, other.url() + "/_session", other.authority()},
          {"308 to another host, a password in the address",
           308,
           "http://user-1:pw-in-location-3@" + other.authority() + "/_session",
           other.authority(),
           {"pw-in-location-3"}},
          {"307 on the same origin", 307, server_.url() + "/_session?again", ""},
      },
      LoginReplyExpiringAt(kStart + 600, "same"),
      "AuthSession=" + SessionValue(kStart + 600, "same"), [this] { return Make(); },
      [this](CouchDbSessionAuthenticator& auth, platform::error::Error* err) {
        return CookieOf(auth, err);
      },
      [](const std::string& body) { EXPECT_EQ(ParseForm(body).at("password"), kPassword); },
      // No session was kept: the next request logs in again.
      [this](CouchDbSessionAuthenticator& auth) {
        const size_t before = server_.request_count();
        server_.Enqueue(LoginReplyExpiringAt(kStart + 600, "next"));
        EXPECT_EQ(CookieOf(auth), "AuthSession=" + SessionValue(kStart + 600, "next"));
        EXPECT_EQ(server_.request_count(), before + 1);
      });
  EXPECT_TRUE(other.requests().empty());
}

// The login goes to the origin of the request's URL as the URL splitter reads it: one to three
// slashes after the scheme, user information left out.
TEST_F(CouchDbSessionAuthenticatorTest, LoginGoesToTheOriginOfTheRequestsURL) {
  const std::string authority = server_.url().substr(std::string_view("http://").size());
  const std::string urls[] = {
      "http://" + authority + "/db/doc?rev=1#top",
      "http:/" + authority + "/db/doc",
      "http:///" + authority + "/db",
      "http://user-1@" + authority + "/db",
      "http://user-1:pw-1@" + authority + "?a=b@c",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const size_t before = server_.request_count();
    server_.Enqueue(LoginReplyExpiringAt(kStart + 600));
    auto auth = Make();
    platform::http::Request request;
    request.method = "GET";
    request.url = url;
    ASSERT_FALSE(auth->Authenticate(request));
    ASSERT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(server_.last().target, "/_session");
    EXPECT_EQ(server_.last().Header("Host"), authority);
  }
}

TEST_F(CouchDbSessionAuthenticatorTest, RenewsInTheBackgroundAfterEightyPercent) {
  server_.Enqueue(LoginReplyExpiringAt(kStart + 600, "one"));
  auto auth = Make();
  const std::string first = "AuthSession=" + SessionValue(kStart + 600, "one");
  ASSERT_EQ(CookieOf(*auth), first);

  clock_->SetUnixSeconds(kStart + 480);  // exactly at the renewal time: not yet after it
  EXPECT_EQ(CookieOf(*auth), first);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 1u);

  // After it: one background login, refused; the current session stays in use.
  server_.Enqueue(CannedResponse::Text(503, "busy"));
  clock_->SetUnixSeconds(kStart + 481);
  EXPECT_EQ(CookieOf(*auth), first);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(server_.last().target, "/_session");

  clock_->SetUnixSeconds(kStart + 541);  // within the minute: none
  EXPECT_EQ(CookieOf(*auth), first);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 2u);

  // The next one succeeds; the request after it takes the new session out of the slot.
  server_.Enqueue(LoginReplyExpiringAt(kStart + 1200, "two"));
  clock_->SetUnixSeconds(kStart + 542);
  EXPECT_EQ(CookieOf(*auth), first);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(CookieOf(*auth), "AuthSession=" + SessionValue(kStart + 1200, "two"));
  EXPECT_EQ(server_.request_count(), 3u);
}

// A request keeps the session whose cookie it carries: when the next request takes a new session
// out of the slot, the old cookie stays held for as long as that request keeps it, so that a
// service quoting it back is still masked; after that it is let go.
TEST_F(CouchDbSessionAuthenticatorTest, ARequestKeepsItsSessionsCookieHeld) {
  server_.Enqueue(LoginReplyExpiringAt(kStart + 600, "in-flight-one"));
  auto auth = Make();
  const std::string old_value = SessionValue(kStart + 600, "in-flight-one");
  platform::http::Request in_flight = RequestTo("/db/doc");
  core::Authenticator::Held held;
  ASSERT_TRUE(auth->AuthenticateHolding(in_flight, &held).ok());
  ASSERT_EQ(platform::http::FindHeader(in_flight.headers, "Cookie"), "AuthSession=" + old_value);
  ASSERT_NE(held, nullptr);

  // While it is in flight, a background login yields a new session, which the next request takes.
  server_.Enqueue(LoginReplyExpiringAt(kStart + 1200, "in-flight-two"));
  clock_->SetUnixSeconds(kStart + 481);
  EXPECT_EQ(CookieOf(*auth), "AuthSession=" + old_value);
  auth->WaitForBackgroundWork();
  const std::string new_value = SessionValue(kStart + 1200, "in-flight-two");
  ASSERT_EQ(CookieOf(*auth), "AuthSession=" + new_value);

  const std::string mark(platform::redact::kMark);
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, "refused " + old_value),
            "refused " + mark);
  held.reset();
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, "refused " + old_value),
            "refused " + old_value);
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, "refused " + new_value),
            "refused " + mark);
}

TEST_F(CouchDbSessionAuthenticatorTest, ExpiredSessionsAreNeverUsed) {
  server_.Enqueue(LoginReplyExpiringAt(kStart + 600, "one"));
  auto auth = Make();
  ASSERT_TRUE(CookieOf(*auth).has_value());

  // A background login hands a session over that has expired by the time a request comes; the
  // current one has expired too: the request logs in itself.
  server_.Enqueue(LoginReplyExpiringAt(kStart + 700, "two"));
  clock_->SetUnixSeconds(kStart + 500);
  ASSERT_TRUE(CookieOf(*auth).has_value());
  auth->WaitForBackgroundWork();
  server_.Enqueue(LoginReplyExpiringAt(kStart + 2000, "three"));
  clock_->SetUnixSeconds(kStart + 700);
  EXPECT_EQ(CookieOf(*auth), "AuthSession=" + SessionValue(kStart + 2000, "three"));
  EXPECT_EQ(server_.request_count(), 3u);

  // A session whose value says it has already expired is used for its own request only.
  server_.Enqueue(LoginReplyExpiringAt(kStart - 10, "past"));
  server_.Enqueue(LoginReplyExpiringAt(kStart - 10, "past2"));
  auto other = Make();
  EXPECT_EQ(CookieOf(*other), "AuthSession=" + SessionValue(kStart - 10, "past"));
  EXPECT_EQ(CookieOf(*other), "AuthSession=" + SessionValue(kStart - 10, "past2"));
}

TEST_F(CouchDbSessionAuthenticatorTest, ManyConcurrentRequestsShareOneLoginAndOneRenewal) {
  std::atomic<int> logins{0};
  auto server_handling = server_.SetHandler([&](const RecordedRequest&) {
    const int n = ++logins;
    CannedResponse r =
        LoginReplyExpiringAt(platform::clock::UnixSeconds(*clock_) + 600, "s" + std::to_string(n));
    if (n == 1) r.delay = std::chrono::milliseconds(200);
    return r;
  });
  auto auth = Make();
  auto run = [&](std::vector<std::string>* seen) {
    std::vector<std::vector<std::string>> got(16);
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; ++t) {
      pool.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) got[t].push_back(CookieOf(*auth).value_or(""));
      });
    }
    for (auto& th : pool) th.join();
    for (auto& g : got) seen->insert(seen->end(), g.begin(), g.end());
  };
  std::vector<std::string> seen;
  run(&seen);
  EXPECT_EQ(logins.load(), 1);
  for (const std::string& s : seen) EXPECT_EQ(s, "AuthSession=" + SessionValue(kStart + 600, "s1"));

  clock_->SetUnixSeconds(kStart + 500);
  seen.clear();
  run(&seen);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(logins.load(), 2);
  const std::string second = "AuthSession=" + SessionValue(kStart + 1100, "s2");
  for (const std::string& s : seen) {
    EXPECT_TRUE(s == "AuthSession=" + SessionValue(kStart + 600, "s1") || s == second) << s;
  }
  EXPECT_EQ(CookieOf(*auth), second);
}

TEST_F(CouchDbSessionAuthenticatorTest, DroppingTheAuthenticatorEndsBackgroundLogins) {
  std::atomic<int> logins{0};
  auto server_handling = server_.SetHandler([&](const RecordedRequest&) {
    const int n = ++logins;
    CannedResponse r = LoginReplyExpiringAt(kStart + 600 * n, "s" + std::to_string(n));
    if (n == 2) r.delay = std::chrono::milliseconds(300);  // finishes after the third
    if (n == 5) r.delay = std::chrono::seconds(20);        // still running when dropped
    return r;
  });
  {
    auto auth = Make();
    ASSERT_TRUE(CookieOf(*auth).has_value());
    clock_->SetUnixSeconds(kStart + 481);
    ASSERT_TRUE(CookieOf(*auth).has_value());  // starts login 2 (slow)
    ASSERT_TRUE(server_.WaitForRequests(2));
    clock_->SetUnixSeconds(kStart + 542);
    ASSERT_TRUE(CookieOf(*auth).has_value());  // starts login 3, which fills the slot
    ASSERT_TRUE(server_.WaitForRequests(3));
    // Login 2 then waits for the slot, which no request empties, until the authenticator goes.
  }
  EXPECT_EQ(logins.load(), 3);
  {
    clock_->SetUnixSeconds(kStart);
    auto auth = Make();
    ASSERT_TRUE(CookieOf(*auth).has_value());  // login 4: expires at +2400, renewal due +1920
    clock_->SetUnixSeconds(kStart + 1921);
    ASSERT_TRUE(CookieOf(*auth).has_value());  // login 5, whose answer takes 20 seconds
    ASSERT_TRUE(server_.WaitForRequests(5));
  }
  EXPECT_EQ(logins.load(), 5);
}

TEST_F(CouchDbSessionAuthenticatorTest, CancelledRequestCancelsItsLogin) {
  CannedResponse slow = LoginReplyExpiringAt(kStart + 600);
  slow.delay = std::chrono::seconds(20);
  server_.Enqueue(slow);
  auto auth = Make();
  platform::http::Request request = RequestTo("/db");
  request.ctx = platform::context::Context::WithTimeout(platform::context::Context::Background(),
                                                        std::chrono::milliseconds(100));
  platform::error::Error err = auth->Authenticate(request);
  ASSERT_TRUE(err);
  EXPECT_EQ(platform::http::FindHeader(request.headers, "Cookie"), std::nullopt);
}

TEST_F(CouchDbSessionAuthenticatorTest, CertificateChecksFollowTheSetting) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    server_.Enqueue(LoginReplyExpiringAt(kStart + 600));
    auto auth = Make();
    auth->SetDisableSSLVerification(disable);
    ASSERT_TRUE(CookieOf(*auth).has_value());
    ASSERT_NE(auth->Client(), nullptr);
    EXPECT_EQ(auth->Client()->options().verify_tls, !disable);
    EXPECT_EQ(auth->Client()->options().timeout, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace pelorin_client::auth
