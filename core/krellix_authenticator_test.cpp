#include "core/krellix_authenticator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/token_redirect_test_support.h"
#include "core/token_test_support.h"
#include "platform/clock/clock.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "testing/test_server.h"

namespace core {
namespace {

using test_support::CannedResponse;
using test_support::RecordedRequest;
using test_support::TestServer;
using token_test::AuthorizationOf;
using token_test::Jwt;

using token_test::kStart;
constexpr const char* kPassword = "my-secret-password";

std::string TokenBody(const std::string& token) { return R"({"token":")" + token + R"("})"; }

class KrellixAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  std::shared_ptr<KrellixAuthenticator> Make(std::map<std::string, std::string> headers = {}) {
    auto made = newAuthenticator(server_.url(), "alice", kPassword, "", false, std::move(headers));
    EXPECT_TRUE(made.ok()) << made.error.Message();
    made.value->SetClock(clock_);
    return made.value;
  }

  test_support::ScopedEnv env_;
  TestServer server_;
  std::shared_ptr<platform::clock::FakeClock> clock_ =
      platform::clock::FakeClock::AtUnixSeconds(kStart);
};

TEST(KrellixAuthenticatorValidateTest, ChecksInOrder) {
  struct Row {
    std::string url, username, password, apikey, message;
  };
  const Row rows[] = {
      {"", "", "", "", "The Username property is required but was not specified."},
      {"http://h", "u", "", "", "Exactly one of APIKey or Password must be specified."},
      {"http://h", "u", "p", "k", "Exactly one of APIKey or Password must be specified."},
      {"", "u", "p", "", "The URL property is required but was not specified."},
      {"http://h", "u", "p", "", ""},
      {"http://h", "u", "", "k", ""},
      // No malformed-value test for this kind.
      {"http://h", "{u}", "\"p\"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.username + "/" + row.password + "/" + row.apikey);
    token_test::ExpectMadeOrRefused(
        newAuthenticator(row.url, row.username, row.password, row.apikey, false, {}), row.message,
        "krlx");
  }
}

TEST(KrellixAuthenticatorFromMapTest, ReadsProperties) {
  EXPECT_EQ(newKrellixAuthenticatorFromMap(nullptr).error.Message(),
            "The 'properties' map cannot be nil.");
  ServiceProperties props{
      {"AUTH_URL", "http://h"}, {"USERNAME", "u"}, {"APIKEY", "k"}, {"AUTH_DISABLE_SSL", "true"}};
  auto made = newKrellixAuthenticatorFromMap(&props);
  ASSERT_TRUE(made.ok()) << made.error.Message();
  EXPECT_EQ(made.value->URL, "http://h");
  EXPECT_EQ(made.value->Username, "u");
  EXPECT_EQ(made.value->APIKey, "k");
  EXPECT_EQ(made.value->Password, "");
  EXPECT_TRUE(made.value->DisableSSLVerification);
}

TEST_F(KrellixAuthenticatorTest, ExchangesCredentialsForAToken) {
  struct Row {
    std::string password, apikey, body;
  };
  const Row rows[] = {
      {kPassword, "",
       R"({"username":"alice","password":"my-secret-password"})"
       "\n"},
      {"", "the-key",
       R"({"username":"alice","api_key":"the-key"})"
       "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const std::string token = Jwt(kStart, kStart + 3600);
    server_.Enqueue(CannedResponse::Json(200, TokenBody(token)));
    auto made = newAuthenticator(server_.url(), "alice", row.password, row.apikey, false,
                                 {{"Content-Type", "text/plain"}, {"X-Trace", "1"}});
    ASSERT_TRUE(made.ok());
    made.value->SetClock(clock_);
    EXPECT_EQ(AuthorizationOf(*made.value), "Bearer " + token);

    RecordedRequest got = server_.last();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/v1/authorize");
    EXPECT_EQ(got.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
    EXPECT_EQ(got.Header("X-Trace"), "1");
    EXPECT_EQ(got.HeaderCount("Authorization"), 0u);
    EXPECT_EQ(got.body, row.body);
  }
}

// The password or API key and the token received are masked in every text while the
// authenticator holds them: a changed setting is held anew where it is used, and nothing is held
// once the authenticator goes.
TEST_F(KrellixAuthenticatorTest, HoldsItsSecretsWhileItLives) {
  const std::string password = "krlx-held-password-1", key = "krlx-held-key-1";
  const std::string token = Jwt(kStart, kStart + 3600);
  server_.Enqueue(CannedResponse::Json(200, TokenBody(token)));
  auto made = newAuthenticator(server_.url(), "alice", password, "", false, {});
  ASSERT_TRUE(made.ok()) << made.error.Message();
  std::shared_ptr<KrellixAuthenticator> auth = std::move(made.value);
  auth->SetClock(clock_);
  // Stages: made, after a fetch with an API key in place of the password, after the
  // authenticator went.
  const std::vector<token_test::HeldRow> rows = {
      {password, {true, false, false}},
      {key, {false, true, false}},
      {token, {false, true, false}},
  };
  token_test::ExpectHeldAt(rows, 0);
  auth->Password.clear();
  auth->APIKey = key;
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + token);
  EXPECT_EQ(server_.last().body, R"({"username":"alice","api_key":"krlx-held-key-1"})"
                                 "\n");
  token_test::ExpectHeldAt(rows, 1);
  auth.reset();
  token_test::ExpectHeldAt(rows, 2);
}

// A service that refuses with a plain-text body quoting the request: the error text does not
// show the password of the JSON body, whatever its escapes.
TEST_F(KrellixAuthenticatorTest, RefusalQuotingTheRequestShowsNoSecret) {
  struct Row {
    std::string password, apikey;
    std::string written;  // as the JSON body writes it
  };
  const Row rows[] = {
      {"krlx echo pw\"1<x>", "", R"(krlx echo pw\"1\u003cx\u003e)"},
      {"", "krlx-echo-key-1", "krlx-echo-key-1"},
  };
  auto server_handling = server_.SetHandler(token_test::EchoingRefusal(400));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    auto made = newAuthenticator(server_.url(), "alice", row.password, row.apikey, false, {});
    ASSERT_TRUE(made.ok()) << made.error.Message();
    platform::error::Error err;
    EXPECT_EQ(AuthorizationOf(*made.value, &err), std::nullopt);
    ASSERT_TRUE(err);
    auto refused = err.Payload<AuthenticationError>();
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(refused->Response, nullptr);
    // The service did quote it.
    EXPECT_THAT(refused->Response->RawResult.value_or(""), ::testing::HasSubstr(row.written));
    token_test::ExpectNoSecretIn(err.Message(), {row.written, row.password + row.apikey});
    EXPECT_THAT(err.Message(), ::testing::HasSubstr("cannot serve POST /v1/authorize"));
    EXPECT_THAT(err.Message(), ::testing::HasSubstr("\":\"[REDACTED]\"}"));
  }
}

// The authorize request follows a redirect on its own origin only: to another host it ends with
// the transport's refusal naming the address (its password masked), the other host receives
// nothing and the cache stays empty; on the same origin the 307 is followed with the body whole.
TEST_F(KrellixAuthenticatorTest, TokenRequestFollowsNoRedirectToAnotherOrigin) {
  token_test::OtherHostServer other;
  other.Answer(CannedResponse::Json(200, TokenBody(Jwt(kStart, kStart + 7200))));
  const std::string token = Jwt(kStart, kStart + 3600);
  token_test::ExpectRedirectsOfTheExchange(
      server_,
      {
          {"307 to another host", 307, other.url() + "/v1/authorize", other.authority()},
          {"308 to another host, a password in the address",
           308,
           "http://user-1:pw-in-location-2@" + other.authority() + "/v1/authorize",
           other.authority(),
           {"pw-in-location-2"}},
          {"307 on the same origin", 307, server_.url() + "/v1/authorize?again", ""},
      },
      CannedResponse::Json(200, TokenBody(token)), "Bearer " + token, [this] { return Make(); },
      [](KrellixAuthenticator& auth, platform::error::Error* err) {
        return AuthorizationOf(auth, err);
      },
      [](const std::string& body) {
        EXPECT_EQ(body, R"({"username":"alice","password":"my-secret-password"})"
                        "\n");
      },
      [](KrellixAuthenticator& auth) { EXPECT_EQ(auth.cache().getTokenData(), nullptr); });
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(KrellixAuthenticatorTest, RenewalTimeFromTheTokensClaims) {
  server_.Enqueue(CannedResponse::Json(200, TokenBody(Jwt(1000, 4600))));
  auto auth = Make();
  clock_->SetUnixSeconds(1500);
  ASSERT_TRUE(AuthorizationOf(*auth).has_value());
  auto data = auth->cache().getTokenData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Expiration, 4600);
  EXPECT_EQ(data->RefreshTime, 3880);
}

TEST_F(KrellixAuthenticatorTest, RenewsAheadOfExpiryAndEmptiesTheCacheWhenRenewalFails) {
  const std::string first = Jwt(kStart, kStart + 1000);
  server_.Enqueue(CannedResponse::Json(200, TokenBody(first)));
  auto auth = Make();
  ASSERT_EQ(AuthorizationOf(*auth), "Bearer " + first);

  // Renewal due at 800 s; the clock of the issuer ran ahead (iat in our future): no matter.
  const std::string second = Jwt(kStart + 5000, kStart + 6000);
  server_.Enqueue(CannedResponse::Json(200, TokenBody(second)));
  clock_->SetUnixSeconds(kStart + 801);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + first);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + second);

  // A failing renewal empties the cache: the next request fetches synchronously.
  server_.Enqueue(CannedResponse::Text(503, "busy"));
  clock_->SetUnixSeconds(kStart + 5900);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + second);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(auth->cache().getTokenData(), nullptr);
  const std::string third = Jwt(kStart + 5900, kStart + 9000);
  server_.Enqueue(CannedResponse::Json(200, TokenBody(third)));
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + third);
  EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(KrellixAuthenticatorTest, UnusableTokensAndRefusals) {
  struct Row {
    CannedResponse reply;
    std::string message;  // a prefix when it ends in a blank
    bool refused;
  };
  const Row rows[] = {
      {CannedResponse::Json(200, TokenBody("two.parts")),
       "token contains an invalid number of segments", false},
      {CannedResponse::Json(200, TokenBody("h.%%%.s")),
       "error decoding claims segment: illegal base64 data at input byte 0", false},
      {CannedResponse::Json(200, TokenBody("h." + token_test::Base64Url("{") + ".s")),
       "error unmarshalling token: ", false},
      {CannedResponse::Json(200, "not json"),
       "error unmarshalling authentication response: ", false},
      {CannedResponse::Json(200, R"({"token":null})"),
       "token contains an invalid number of segments", false},
      {CannedResponse::Json(200, "{}"), "token contains an invalid number of segments", false},
      {CannedResponse::Json(200, R"({"token":""})"), "token contains an invalid number of segments",
       false},
      {CannedResponse::Json(200, R"({"token":"   "})"),
       "token contains an invalid number of segments", false},
      // The reader's complaint quotes a claim that does not fit; the text shows its start only.
      {CannedResponse::Json(200, TokenBody(token_test::JwtWithPayload(
                                     R"({"exp":1)" + std::string(300 * 1024, '0') + "}"))),
       "error unmarshalling token: ", false},
      {CannedResponse::Json(401, R"({"message":"no %s"})"), R"({"message":"no %s"})", true},
      {CannedResponse::Text(403, ""), "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.body);
    server_.Enqueue(row.reply);
    auto auth = Make();
    platform::error::Error err;
    EXPECT_EQ(AuthorizationOf(*auth, &err), std::nullopt);
    ASSERT_TRUE(err);
    if (!row.message.empty() && row.message.back() == ' ') {
      EXPECT_EQ(err.Message().substr(0, row.message.size()), row.message);
    } else {
      EXPECT_EQ(err.Message(), row.message);
    }
    EXPECT_EQ(err.Message().find(kPassword), std::string::npos);
    EXPECT_LE(err.Message().size(), platform::text::kErrorBodyPrefix +
                                        platform::text::LeftOutNote(row.reply.body.size()).size());
    auto refused = err.Payload<AuthenticationError>();
    EXPECT_EQ(refused != nullptr, row.refused);
    if (refused != nullptr) {
      EXPECT_EQ(refused->Response->StatusCode, row.reply.status);
      EXPECT_EQ(refused->Response->RawResult, row.reply.body);
    }
    EXPECT_EQ(auth->cache().getTokenData(), nullptr);
  }
}

// The hostile answers of the identity service's test: the fetch ends with the bound's or the
// time-out's error, and the Krellix cache stays empty.
TEST_F(KrellixAuthenticatorTest, HostileTokenServiceAnswersEndTheFetch) {
  const std::string token = Jwt(kStart, kStart + 3600);
  token_test::ExpectHostileAnswersEndTheFetch(server_, token, TokenBody(token),
                                              [this] { return Make(); });
}

TEST_F(KrellixAuthenticatorTest, ConcurrentRequestsOnSeveralAuthenticators) {
  token_test::ConcurrencyGauge gauge;
  auto server_handling = server_.SetHandler([&](const RecordedRequest&) {
    gauge.Hold(std::chrono::milliseconds(50));
    return CannedResponse::Json(200, TokenBody(Jwt(kStart, kStart + 3600)));
  });
  std::vector<std::shared_ptr<KrellixAuthenticator>> auths{Make(), Make(), Make()};
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < 12; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!AuthorizationOf(*auths[t % auths.size()]).has_value()) ++failures;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server_.request_count(), auths.size());
  EXPECT_EQ(gauge.most(), 1);
}

}  // namespace
}  // namespace core
