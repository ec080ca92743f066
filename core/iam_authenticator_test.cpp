#include "core/iam_authenticator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/token_cache_internal.h"
#include "core/token_redirect_test_support.h"
#include "core/token_test_support.h"
#include "platform/clock/clock.h"
#include "platform/http/authorization.h"
#include "platform/http/proxy.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "testing/network_namespace.h"
#include "testing/test_server.h"

namespace core {
namespace {

using test_support::CannedResponse;
using test_support::RecordedRequest;
using test_support::TestServer;
using token_test::AuthorizationOf;
using token_test::BasicCredentials;
using token_test::IamReplyBody;
using token_test::ParseForm;

using token_test::kStart;
constexpr const char* kApiKey = "my-secret-api-key";

class IamAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  std::shared_ptr<IamAuthenticator> Make(std::string url = "") {
    auto made = NewIamAuthenticator(kApiKey, url.empty() ? server_.url() : url, "", "", false, {});
    EXPECT_TRUE(made.ok()) << made.error.Message();
    made.value->SetClock(clock_);
    return made.value;
  }

  void EnqueueToken(const std::string& token, int64_t expires_in, int64_t expiration) {
    server_.Enqueue(CannedResponse::Json(200, IamReplyBody(token, expires_in, expiration)));
  }

  test_support::ScopedEnv env_;
  TestServer server_;
  std::shared_ptr<platform::clock::FakeClock> clock_ =
      platform::clock::FakeClock::AtUnixSeconds(kStart);
};

TEST(IamAuthenticatorValidateTest, ChecksInOrder) {
  struct Row {
    std::string apikey, client_id, client_secret, message;
  };
  const Row rows[] = {
      {"", "", "", "The ApiKey property is required but was not specified."},
      {"", "id", "", "The ApiKey property is required but was not specified."},
      {"{key}", "", "",
       "The ApiKey property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"\"key\"", "", "",
       "The ApiKey property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"key", "id", "", "The ClientSecret property is required but was not specified."},
      {"key", "", "secret", "The ClientId property is required but was not specified."},
      {"key", "id", "secret", ""},
      {"key", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.apikey + "/" + row.client_id + "/" + row.client_secret);
    token_test::ExpectMadeOrRefused(
        NewIamAuthenticator(row.apikey, "", row.client_id, row.client_secret, false, {}),
        row.message, "iam");
  }
}

TEST(IamAuthenticatorFromMapTest, ReadsProperties) {
  auto missing = newIamAuthenticatorFromMap(nullptr);
  EXPECT_EQ(missing.error.Message(), "The 'properties' map cannot be nil.");

  ServiceProperties props{{"APIKEY", "k"},        {"AUTH_URL", "http://h"},  {"CLIENT_ID", "id"},
                          {"CLIENT_SECRET", "s"}, {"AUTH_DISABLE_SSL", "T"}, {"SCOPE", "a b"}};
  auto made = newIamAuthenticatorFromMap(&props);
  ASSERT_TRUE(made.ok()) << made.error.Message();
  EXPECT_EQ(made.value->ApiKey, "k");
  EXPECT_EQ(made.value->URL, "http://h");
  EXPECT_EQ(made.value->ClientId, "id");
  EXPECT_EQ(made.value->ClientSecret, "s");
  EXPECT_TRUE(made.value->DisableSSLVerification);
  EXPECT_EQ(made.value->Scope, "a b");
  EXPECT_TRUE(made.value->Headers.empty());

  for (const char* value : {"yes", "", "false", "0", "tRUE"}) {
    SCOPED_TRACE(value);
    ServiceProperties p{{"APIKEY", "k"}, {"AUTH_DISABLE_SSL", value}};
    auto m = newIamAuthenticatorFromMap(&p);
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(m.value->DisableSSLVerification);
  }
}

TEST_F(IamAuthenticatorTest, FirstRequestExchangesTheApiKey) {
  EnqueueToken("tok1", 3600, kStart + 3600);
  auto auth = Make();
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");

  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest got = server_.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/identity/token");
  EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.HeaderCount("Authorization"), 0u);
  std::map<std::string, std::string> want{
      {"grant_type", "urn:zoltri:params:oauth:grant-type:apikey"},
      {"apikey", kApiKey},
      {"response_type", "cloud_iam"}};
  EXPECT_EQ(ParseForm(got.body), want);

  // The cached token serves the next requests without another exchange.
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(IamAuthenticatorTest, ClientCredentialsScopeAndExtraHeaders) {
  EnqueueToken("tok1", 3600, kStart + 3600);
  auto made = NewIamAuthenticator(kApiKey, server_.url() + "/identity/token", "my-id", "my-secret",
                                  false, {{"Accept", "text/plain"}, {"X-Extra", "x"}});
  ASSERT_TRUE(made.ok()) << made.error.Message();
  made.value->Scope = "scope one";
  made.value->SetClock(clock_);
  EXPECT_EQ(AuthorizationOf(*made.value), "Bearer tok1");

  RecordedRequest got = server_.last();
  // A URL given as the full token address still reaches one "/identity/token".
  EXPECT_EQ(got.path, "/identity/token");
  EXPECT_EQ(BasicCredentials(got.Header("Authorization")), "my-id:my-secret");
  EXPECT_EQ(got.HeaderCount("Accept"), 1u);
  EXPECT_EQ(got.Header("Accept"), "text/plain");
  EXPECT_EQ(got.Header("X-Extra"), "x");
  EXPECT_EQ(ParseForm(got.body).at("scope"), "scope one");
}

TEST_F(IamAuthenticatorTest, RenewalTimeIsTwentyPercentOfTheLifetimeBeforeExpiry) {
  struct Row {
    int64_t expires_in;
    int64_t refresh_before_expiry;
  };
  for (const Row& row : {Row{3600, 720}, Row{1, 0}, Row{4, 0}, Row{5, 1}, Row{1199, 239}}) {
    SCOPED_TRACE(row.expires_in);
    const int64_t expiration = kStart + row.expires_in;
    EnqueueToken("t", row.expires_in, expiration);
    auto auth = Make();
    ASSERT_EQ(AuthorizationOf(*auth), "Bearer t");
    auto data = auth->cache().getTokenData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Expiration, expiration);
    EXPECT_EQ(data->RefreshTime, expiration - row.refresh_before_expiry);
  }
}

TEST_F(IamAuthenticatorTest, RenewsInTheBackgroundAheadOfExpiryAtMostOncePerMinute) {
  EnqueueToken("tok1", 3600, kStart + 3600);
  auto auth = Make();
  ASSERT_EQ(AuthorizationOf(*auth), "Bearer tok1");

  // Before the renewal time nothing happens.
  clock_->SetUnixSeconds(kStart + 2880);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 1u);

  // Past it, one request starts a renewal and still goes out with the old token. The renewal is
  // refused: the identity authenticator keeps its token.
  server_.Enqueue(CannedResponse::Text(500, "try later"));
  clock_->SetUnixSeconds(kStart + 2881);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 2u);

  // Within the next minute no further renewal starts.
  clock_->SetUnixSeconds(kStart + 2881 + 60);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 2u);

  // After it, the next renewal starts, succeeds, and its token is used from then on.
  EnqueueToken("tok2", 3600, kStart + 2942 + 3600);
  clock_->SetUnixSeconds(kStart + 2942);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok2");
  EXPECT_EQ(server_.request_count(), 3u);
}

// A renewal answered without a usable access token leaves the token held in place: requests go
// on carrying it until it expires.
TEST_F(IamAuthenticatorTest, RenewalWithoutAnAccessTokenKeepsTheTokenHeld) {
  EnqueueToken("tok1", 3600, kStart + 3600);
  auto auth = Make();
  ASSERT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  const std::string replies[] = {"{}", IamReplyBody("", 3600, kStart + 7200),
                                 IamReplyBody("   ", 3600, kStart + 7200)};
  int64_t now = kStart + 2881;
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    const size_t before = server_.request_count();
    server_.Enqueue(CannedResponse::Json(200, reply));
    clock_->SetUnixSeconds(now);
    EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
    auth->WaitForBackgroundWork();
    EXPECT_EQ(server_.request_count(), before + 1) << "the renewal ran";
    auto data = auth->cache().getTokenData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->AccessToken, "tok1");
    EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
    now += 61;
  }
}

TEST_F(IamAuthenticatorTest, ExpiredTokenIsFetchedSynchronously) {
  EnqueueToken("tok1", 3600, kStart + 3600);
  auto auth = Make();
  ASSERT_EQ(AuthorizationOf(*auth), "Bearer tok1");
  // The current time equal to the expiration counts as expired.
  EnqueueToken("tok2", 3600, kStart + 7200);
  clock_->SetUnixSeconds(kStart + 3600);
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok2");
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(IamAuthenticatorTest, ExpiryInThePastOrSkewedClock) {
  // A reply whose expiry already lies behind the local clock (a clock ahead of the service's):
  // the fresh token is used for the request, and every request fetches anew, each finishing.
  for (int64_t expiration : {kStart - 1, kStart, kStart - 100000, int64_t{0}}) {
    SCOPED_TRACE(expiration);
    auto auth = Make();
    const size_t before = server_.request_count();
    EnqueueToken("old1", 3600, expiration);
    EnqueueToken("old2", 3600, expiration);
    EXPECT_EQ(AuthorizationOf(*auth), "Bearer old1");
    EXPECT_EQ(AuthorizationOf(*auth), "Bearer old2");
    auth->WaitForBackgroundWork();
    EXPECT_EQ(server_.request_count(), before + 2);
  }
}

TEST_F(IamAuthenticatorTest, RefusedTokenRequests) {
  struct Row {
    int status;
    std::string body;
    std::string message;
  };
  const Row rows[] = {
      {400, "",
       "unexpected status code 400 received from IAM token server " + server_.url() +
           "/identity/token"},
      {401, R"({"errorMessage":"bad key 100% %s %d"})", R"({"errorMessage":"bad key 100% %s %d"})"},
      {500, "down", "down"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    server_.Enqueue(CannedResponse::Text(row.status, row.body, "application/json"));
    auto auth = Make();
    platform::error::Error err;
    EXPECT_EQ(AuthorizationOf(*auth, &err), std::nullopt);
    EXPECT_EQ(err.Message(), row.message);
    EXPECT_EQ(err.Message().find(kApiKey), std::string::npos);
    auto refused = err.Payload<AuthenticationError>();
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(refused->Response, nullptr);
    EXPECT_EQ(refused->Response->StatusCode, row.status);
    EXPECT_EQ(refused->Response->RawResult, row.body);
    EXPECT_TRUE(refused->Response->Result.empty());
    EXPECT_EQ(refused->Response->Headers.at("Content-Type"),
              std::vector<std::string>{"application/json"});
    EXPECT_EQ(auth->cache().getTokenData(), nullptr);
  }
}

TEST_F(IamAuthenticatorTest, RefusalTextHidesThePasswordOfTheTokenURL) {
  server_.Enqueue(CannedResponse::Text(403, "", "application/json"));
  std::string url = server_.url();
  url.insert(std::string("http://").size(), "svc:s3cret-pw@");
  auto auth = Make(url);
  platform::error::Error err;
  EXPECT_EQ(AuthorizationOf(*auth, &err), std::nullopt);
  EXPECT_EQ(err.Message(),
            "unexpected status code 403 received from IAM token server http://svc:xxxxx@" +
                server_.url().substr(std::string("http://").size()) + "/identity/token");
}

// The API key, the client secret, the encoded client credentials and the tokens received are
// masked in every text while the authenticator holds them: a changed setting is held anew where
// it is used, and nothing is held once the authenticator goes.
TEST_F(IamAuthenticatorTest, HoldsItsSecretsWhileItLives) {
  const std::string key1 = "iam-held-key-1", key2 = "iam-held-key-2";
  const std::string secret = "iam-held-secret-1";
  const std::string access = "iam-received-access-1", refresh = "iam-received-refresh-1";
  server_.Enqueue(CannedResponse::Json(
      200, R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
               R"(","token_type":"Bearer","expires_in":3600,"expiration":)" +
               std::to_string(kStart + 3600) + "}"));
  auto made = NewIamAuthenticator(key1, server_.url(), "id-1", secret, false, {});
  ASSERT_TRUE(made.ok()) << made.error.Message();
  std::shared_ptr<IamAuthenticator> auth = std::move(made.value);
  auth->SetClock(clock_);
  // Stages: made, after a fetch with another key, after the authenticator went.
  const std::vector<token_test::HeldRow> rows = {
      {key1, {true, false, false}},
      {key2, {false, true, false}},
      {secret, {true, true, false}},
      {platform::http::EncodedBasicCredentials("id-1", secret), {true, true, false}},
      {access, {false, true, false}},
      {refresh, {false, true, false}},
  };
  token_test::ExpectHeldAt(rows, 0);
  // A key changed after construction is held when the token request uses it.
  auth->ApiKey = key2;
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + access);
  EXPECT_EQ(ParseForm(server_.last().body).at("apikey"), key2);
  token_test::ExpectHeldAt(rows, 1);
  auth.reset();
  token_test::ExpectHeldAt(rows, 2);
}

// A token service that refuses with a plain-text body quoting the request: the error text shows
// neither the API key of the form nor the client credentials of the Authorization header, while
// the response keeps the body as received.
TEST_F(IamAuthenticatorTest, RefusalQuotingTheRequestShowsNoSecret) {
  const std::string key = "iam echo key/1 x", secret = "iam-echo-secret-1";
  auto server_handling = server_.SetHandler(token_test::EchoingRefusal(400));
  auto made = NewIamAuthenticator(key, server_.url(), "id-1", secret, false, {});
  ASSERT_TRUE(made.ok()) << made.error.Message();
  platform::error::Error err;
  EXPECT_EQ(AuthorizationOf(*made.value, &err), std::nullopt);
  ASSERT_TRUE(err);
  const std::string encoded = platform::http::EncodedBasicCredentials("id-1", secret);
  auto refused = err.Payload<AuthenticationError>();
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(refused->Response, nullptr);
  ASSERT_TRUE(refused->Response->RawResult.has_value());
  // The service did quote them.
  EXPECT_THAT(*refused->Response->RawResult, ::testing::HasSubstr("apikey=iam+echo+key%2F1+x"));
  EXPECT_THAT(*refused->Response->RawResult, ::testing::HasSubstr("Basic " + encoded));
  token_test::ExpectNoSecretIn(err.Message(), {key, secret, encoded});
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("cannot serve POST /identity/token"));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("apikey=[REDACTED]&grant_type="));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("Basic [REDACTED]"));
}

// A token service URL with user information: libcurl sends it as basic credentials, and a
// refusal that quotes them, or the password as written or decoded, shows none of them.
TEST_F(IamAuthenticatorTest, RefusalQuotingTheURLsUserInformationShowsNoSecret) {
  auto server_handling = server_.SetHandler([](const RecordedRequest& req) {
    CannedResponse echo = token_test::EchoingRefusal(400)(req);
    echo.body += "\nuser information au:Zq6-auth/pw-1 (Zq6-auth%2Fpw-1)";
    return echo;
  });
  const std::string authority = server_.url().substr(std::string("http://").size());
  auto made =
      NewIamAuthenticator(kApiKey, "http://au:Zq6-auth%2Fpw-1@" + authority, "", "", false, {});
  ASSERT_TRUE(made.ok()) << made.error.Message();
  platform::error::Error err;
  EXPECT_EQ(AuthorizationOf(*made.value, &err), std::nullopt);
  ASSERT_TRUE(err);
  const std::string encoded = "YXU6WnE2LWF1dGgvcHctMQ==";  // au:Zq6-auth/pw-1
  auto refused = err.Payload<AuthenticationError>();
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(refused->Response, nullptr);
  ASSERT_TRUE(refused->Response->RawResult.has_value());
  EXPECT_THAT(*refused->Response->RawResult,
              ::testing::HasSubstr("Authorization: Basic " + encoded));
  token_test::ExpectNoSecretIn(err.Message(), {"Zq6-auth/pw-1", "Zq6-auth%2Fpw-1", encoded});
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("Authorization: Basic [REDACTED]\n"));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("user information au:[REDACTED] ([REDACTED])"));
}

// The token request follows a redirect on its own origin only: to another host, or to another
// port of its host, it ends with the transport's refusal naming the address (its password
// masked), the other peer receives nothing and no token is stored; on the same origin the 307 is
// followed with the form whole.
TEST_F(IamAuthenticatorTest, TokenRequestFollowsNoRedirectToAnotherOrigin) {
  token_test::OtherHostServer other;
  other.Answer(CannedResponse::Json(200, IamReplyBody("tok-elsewhere", 3600, kStart + 3600)));
  TestServer other_port;
  auto other_port_handling = other_port.SetHandler([](const RecordedRequest&) {
    return CannedResponse::Json(200, IamReplyBody("tok-other-port", 3600, kStart + 3600));
  });
  const std::string other_port_authority = other_port.url().substr(std::string("http://").size());
  token_test::ExpectRedirectsOfTheExchange(
      server_,
      {
          {"307 to another host", 307, other.url() + "/identity/token", other.authority()},
          {"308 to another host, a password in the address",
           308,
           "http://user-1:pw-in-location-1@" + other.authority() + "/identity/token",
           other.authority(),
           {"pw-in-location-1"}},
          {"307 to another port of the same host", 307, other_port.url() + "/identity/token",
           other_port_authority},
          {"307 on the same origin", 307, server_.url() + "/identity/token?again", ""},
      },
      CannedResponse::Json(200, IamReplyBody("tok-same-origin", 3600, kStart + 3600)),
      "Bearer tok-same-origin", [this] { return Make(); },
      [](IamAuthenticator& auth, platform::error::Error* err) {
        return AuthorizationOf(auth, err);
      },
      [](const std::string& body) { EXPECT_EQ(ParseForm(body).at("apikey"), kApiKey); },
      [](IamAuthenticator& auth) { EXPECT_EQ(auth.cache().getTokenData(), nullptr); });
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(other_port.request_count(), 0u);
}

// A token service that answers too much, packs a huge answer into a small gzip member, or holds
// the connection: the fetch ends with the bound's or the time-out's error and caches nothing.
TEST_F(IamAuthenticatorTest, HostileTokenServiceAnswersEndTheFetch) {
  token_test::ExpectHostileAnswersEndTheFetch(
      server_, "tok1", IamReplyBody("tok1", 3600, kStart + 3600), [this] { return Make(); });
  // The client made for token requests keeps its 30-second limit.
  EXPECT_EQ(NewTokenClient(false)->options().timeout, std::chrono::seconds(30));
  EXPECT_EQ(NewTokenClient(true)->options().timeout, std::chrono::seconds(30));
}

TEST_F(IamAuthenticatorTest, UnusableReplies) {
  struct Row {
    std::string body;
    std::string message_prefix;
  };
  const Row rows[] = {
      {"<html>not json</html>", "error unmarshalling authentication response: "},
      {"[1,2]", "error unmarshalling authentication response: "},
      {R"({"access_token":7,"expires_in":3600,"expiration":1})",
       "error unmarshalling authentication response: "},
      {R"({"access_token":"t","expires_in":"soon","expiration":1})",
       "error unmarshalling authentication response: "},
      // The reader's complaint quotes a number that does not fit; the text shows its start only.
      {R"({"access_token":"t","expires_in":1)" + std::string(300 * 1024, '0') + "}",
       "error unmarshalling authentication response: "},
      {R"({"refresh_token":"r","expires_in":3600,"expiration":1800003600})",
       "Error while trying to get access token"},
      {R"({"access_token":"","expires_in":3600,"expiration":1800003600})",
       "Error while trying to get access token"},
      {"{}", "Error while trying to get access token"},
      {R"({"access_token":"  ","expires_in":3600,"expiration":1800003600})",
       "Error while trying to get access token"},
      {R"({"access_token":" \t\r\n ","expires_in":3600,"expiration":1800003600})",
       "Error while trying to get access token"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    server_.Enqueue(CannedResponse::Json(200, row.body));
    auto auth = Make();
    platform::error::Error err;
    EXPECT_EQ(AuthorizationOf(*auth, &err), std::nullopt);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().substr(0, row.message_prefix.size()), row.message_prefix);
    EXPECT_LE(err.Message().size(), row.message_prefix.size() + platform::text::kErrorBodyPrefix +
                                        platform::text::LeftOutNote(row.body.size()).size());
    EXPECT_EQ(err.Payload<AuthenticationError>(), nullptr);
  }
}

TEST_F(IamAuthenticatorTest, UnreachableServiceAndBadAddress) {
  // A port nothing listens on: the transport's error, unchanged.
  int closed_port;
  {
    TestServer gone;
    closed_port = gone.port();
  }
  auto auth = Make("http://127.0.0.1:" + std::to_string(closed_port));
  platform::error::Error err;
  EXPECT_EQ(AuthorizationOf(*auth, &err), std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Payload<AuthenticationError>(), nullptr);
  EXPECT_EQ(err.Message().find(kApiKey), std::string::npos);

  auto bad = Make("ht tp://no");
  EXPECT_EQ(AuthorizationOf(*bad, &err), std::nullopt);
  EXPECT_TRUE(err);
}

TEST_F(IamAuthenticatorTest, CertificateChecksFollowTheSetting) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    EnqueueToken("t", 3600, kStart + 3600);
    auto auth = Make();
    auth->DisableSSLVerification = disable;
    EXPECT_EQ(auth->Client(), nullptr);
    ASSERT_EQ(AuthorizationOf(*auth), "Bearer t");
    ASSERT_NE(auth->Client(), nullptr);
    EXPECT_EQ(auth->Client()->options().verify_tls, !disable);
    EXPECT_EQ(auth->Client()->options().timeout, std::chrono::seconds(30));
  }
}

TEST_F(IamAuthenticatorTest, ManyConcurrentRequestsShareOneFetchAndOneRenewal) {
  std::atomic<int> issued{0};
  auto server_handling = server_.SetHandler([&](const RecordedRequest&) {
    const int n = ++issued;
    CannedResponse r =
        CannedResponse::Json(200, IamReplyBody("tok" + std::to_string(n), 3600,
                                               platform::clock::UnixSeconds(*clock_) + 3600));
    // The first answer comes slowly, so that the callers pile up behind the fetch.
    if (n == 1) r.delay = std::chrono::milliseconds(200);
    return r;
  });
  auto auth = Make();

  auto run = [&](int threads, int per_thread, std::vector<std::string>* seen) {
    std::vector<std::vector<std::string>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) got[t].push_back(AuthorizationOf(*auth).value_or(""));
      });
    }
    for (auto& th : pool) th.join();
    for (auto& g : got) seen->insert(seen->end(), g.begin(), g.end());
  };

  std::vector<std::string> seen;
  run(16, 20, &seen);
  EXPECT_EQ(server_.request_count(), 1u);
  for (const std::string& s : seen) EXPECT_EQ(s, "Bearer tok1");

  // Past the renewal time, however many requests pass, one renewal starts.
  clock_->SetUnixSeconds(kStart + 3000);
  seen.clear();
  run(16, 20, &seen);
  auth->WaitForBackgroundWork();
  EXPECT_EQ(server_.request_count(), 2u);
  for (const std::string& s : seen) EXPECT_TRUE(s == "Bearer tok1" || s == "Bearer tok2") << s;
  EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok2");
}

TEST_F(IamAuthenticatorTest, SynchronousFetchesOfAllIdentityAuthenticatorsRunOneAfterTheOther) {
  token_test::ConcurrencyGauge gauge;
  std::atomic<int> issued{0};
  auto server_handling = server_.SetHandler([&](const RecordedRequest&) {
    gauge.Hold(std::chrono::milliseconds(100));
    return CannedResponse::Json(
        200, IamReplyBody("tok" + std::to_string(++issued), 3600, kStart + 3600));
  });
  std::vector<std::shared_ptr<IamAuthenticator>> auths;
  for (int i = 0; i < 3; ++i) auths.push_back(Make());
  std::vector<std::thread> pool;
  std::vector<std::optional<std::string>> got(auths.size());
  for (size_t i = 0; i < auths.size(); ++i) {
    pool.emplace_back([&, i] { got[i] = AuthorizationOf(*auths[i]); });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(gauge.most(), 1);
  for (auto& g : got) EXPECT_TRUE(g.has_value());
}

TEST_F(IamAuthenticatorTest, DroppingTheAuthenticatorEndsARunningRenewal) {
  EnqueueToken("tok1", 3600, kStart + 3600);
  CannedResponse slow = CannedResponse::Json(200, IamReplyBody("tok2", 3600, kStart + 7200));
  slow.delay = std::chrono::seconds(20);
  server_.Enqueue(slow);
  {
    auto auth = Make();
    ASSERT_EQ(AuthorizationOf(*auth), "Bearer tok1");
    clock_->SetUnixSeconds(kStart + 3000);
    EXPECT_EQ(AuthorizationOf(*auth), "Bearer tok1");
    ASSERT_TRUE(server_.WaitForRequests(2));
    // The renewal is now waiting for its answer; dropping the authenticator cancels and joins it.
  }
  EXPECT_EQ(server_.request_count(), 2u);
}

// The token requests carry the API key, a credential of the platform: over plain http they go only
// to a loopback address with no proxy off the loopback, the first fetch and a renewal alike.
// Anything else is refused before a byte is sent, with the rule's text and no proxy password. The
// peer "off the loopback" sits on 10.200.0.2 of a network namespace of the test's own.
TEST_F(IamAuthenticatorTest, TokenRequestsGoOnlyWhereAPlatformCredentialMay) {
  const std::string kOff = "10.200.0.2";
  test_support::NetworkNamespace network({kOff});
  if (!network.error().empty()) {
    GTEST_SKIP() << "cannot make a network namespace here (" << network.error() << ")";
  }
  const std::string rule(platform::http::kPlatformCredentialRule);
  struct Row {
    std::string name;
    bool token_url_off;  // else the token service is on 127.0.0.1
    bool proxy_off;      // http_proxy names the server off the loopback, with a password
    bool renewal;        // the first token comes from the loopback; the renewal takes the route
  };
  const Row rows[] = {
      {"token URL off the loopback", true, false, false},
      {"proxy off the loopback", false, true, false},
      {"renewal to a token URL off the loopback", true, false, true},
      {"renewal through a proxy off the loopback", false, true, true},
      {"loopback, no proxy", false, false, false},
      {"renewal on the loopback, no proxy", false, false, true},
  };
  network.Run([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      clock_->SetUnixSeconds(kStart);
      test_support::ScopedEnv env;
      env.ClearProxies();
      TestServer off(kOff);
      TestServer on;
      const std::string on_token = "loopback-token-0001";
      auto on_handling = on.SetHandler([&](const RecordedRequest&) {
        return CannedResponse::Json(200, IamReplyBody(on_token, 3600, kStart + 3600));
      });
      auto off_handling = off.SetHandler([](const RecordedRequest&) {
        return CannedResponse::Json(200, IamReplyBody("off-token-0002", 3600, kStart + 3600));
      });
      const std::string target = row.token_url_off ? off.url() : on.url();
      const std::string proxy =
          "http://user-1:pw-proxy-1@" + off.url().substr(std::string("http://").size());
      auto auth = Make(row.renewal ? on.url() : target);
      auth->cache().RunRenewalsInCallerThread(true);
      const bool refused = row.token_url_off || row.proxy_off;
      platform::error::Error err;
      std::optional<std::string> authorization;
      if (row.renewal) {
        ASSERT_EQ(AuthorizationOf(*auth), "Bearer " + on_token);
        auth->URL = target;
        if (row.proxy_off) env.Set("http_proxy", proxy);
        clock_->SetUnixSeconds(kStart + 2881);
        // The renewal runs to its end before the request goes on, with the token it held.
        EXPECT_EQ(AuthorizationOf(*auth), "Bearer " + on_token);
        EXPECT_EQ(on.request_count(), refused ? 1u : 2u);
        // The same request made directly shows why the renewal stored nothing.
        err = auth->RequestToken().error;
      } else {
        if (row.proxy_off) env.Set("http_proxy", proxy);
        authorization = AuthorizationOf(*auth, &err);
      }
      EXPECT_EQ(off.request_count(), 0u) << "the server off the loopback was reached";
      if (!refused) {
        EXPECT_TRUE(err.ok()) << err.Message();
        if (!row.renewal) {
          EXPECT_EQ(authorization, "Bearer " + on_token);
        }
        continue;
      }
      ASSERT_FALSE(err.ok());
      EXPECT_EQ(platform::http::KindOf(err), platform::http::FailureKind::kCredentialRouteRefused);
      const std::string url = target + "/identity/token";
      const std::string why =
          row.proxy_off ? "; the URL " + url + " would go through the proxy http://user-1:xxxxx@" +
                              kOff + ":" + std::to_string(off.port()) +
                              "/ (http_proxy), which is not on a loopback address."
                        : "; the URL " + url + " is neither.";
      EXPECT_NE(err.Message().find(rule + why), std::string::npos) << err.Message();
      EXPECT_EQ(err.Message().find("pw-proxy-1"), std::string::npos) << err.Message();
      EXPECT_EQ(err.Message().find(kApiKey), std::string::npos) << err.Message();
    }
  });
}

}  // namespace
}  // namespace core
