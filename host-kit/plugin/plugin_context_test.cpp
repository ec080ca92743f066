#include "host-kit/plugin/plugin_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "host-kit/quenlo/authentication/errors.h"
#include "platform/json/json.h"
#include "platform/redact/redact.h"
#include "testing/hostile_token_answers.h"
#include "testing/test_server.h"

namespace host_kit::plugin {
namespace {

using platform::error::Error;
using test_support::CannedResponse;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::TestServer;
using test_support::WriteFile;

class PluginContextTest : public ::testing::Test {
 protected:
  PluginContextTest() {
    env_.ClearProxies();
    env_.Set("HALCYR_CONFIG_HOME", home_.File("cfg"));
    for (const char* name :
         {"IAM_ENDPOINT", "HALCYR_TRACE", "QUENLO_TRACE", "HALCYR_COLOR", "QUENLO_COLOR",
          "HALCYR_CLI", "QUENLO_CLI", "HALCYR_PLUGIN_NAMESPACE", "QUENLO_PLUGIN_NAMESPACE"}) {
      env_.Unset(name);
    }
    std::filesystem::create_directories(home_.File("cfg/.cf"));
  }

  std::shared_ptr<PluginContext> Context() {
    auto store = core_config::NewCoreConfig([this](const Error& err) {
      std::lock_guard<std::mutex> lock(mu_);
      errors_.push_back(err.Message());
    });
    return createPluginContext(home_.File("cfg/plugins/pelorin"), store);
  }
  std::string HostFile() const { return home_.File("cfg/config.json"); }
  std::string CFFile() const { return home_.File("cfg/.cf/config.json"); }

  ScopedEnv env_;
  ScopedTempDir home_;
  TestServer identity_;
  std::mutex mu_;
  std::vector<std::string> errors_;
};

TEST_F(PluginContextTest, RefreshIAMTokenExchangesTheRefreshTokenAndStoresBothTokens) {
  WriteFile(HostFile(), R"({"IAMEndpoint":")" + identity_.url() +
                            R"(","IAMToken":"Bearer old","IAMRefreshToken":"old-refresh",)"
                            R"("HostOnlyKey":{"kept":true},"SDKVersion":"0.4.0"})");
  identity_.Enqueue(CannedResponse::Json(
      200, R"({"access_token":"new-access","refresh_token":"new-refresh","token_type":"Bearer",)"
           R"("expiration":1700000000})"));
  auto context = Context();
  auto token = context->RefreshIAMToken();
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value, "Bearer new-access");
  EXPECT_EQ(context->IAMToken(), "Bearer new-access");
  EXPECT_EQ(context->IAMRefreshToken(), "new-refresh");

  auto request = identity_.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/identity/token");
  EXPECT_EQ(request.Header("Authorization"), "Basic cW46d2o=");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.body,
            "grant_type=refresh_token&refresh_token=old-refresh&response_type=cloud_iam");

  EXPECT_EQ(ReadFile(HostFile()), R"({
  "HostOnlyKey": {
    "kept": true
  },
  "IAMEndpoint": ")" + identity_.url() +
                                      R"(",
  "IAMRefreshToken": "new-refresh",
  "IAMToken": "Bearer new-access",
  "SDKVersion": "0.4.0"
})");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PluginContextTest, FailedRefreshKeepsTheStoredTokens) {
  const std::string file = R"({"IAMEndpoint":")" + identity_.url() +
                           R"(","IAMToken":"Bearer old","IAMRefreshToken":"old-refresh"})";
  WriteFile(HostFile(), file);
  identity_.Enqueue(
      CannedResponse::Json(400, R"({"errorCode":"QNNIM0408E","errorMessage":"expired"})"));
  auto context = Context();
  auto token = context->RefreshIAMToken();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error.Message(), "expired");
  EXPECT_NE(token.error.Payload<quenlo::authentication::RefreshTokenExpiryError>(), nullptr);
  EXPECT_EQ(context->IAMToken(), "Bearer old");
  EXPECT_EQ(ReadFile(HostFile()), file);
}

// One reply of a token service that a refresh must refuse, and the error it must give.
using RefusedReply = test_support::hostile::HostileAnswer;

// Replies past the answer bound or with a large error body, common to both refreshes.
std::vector<RefusedReply> OversizedReplies() {
  return test_support::hostile::OversizedAnswers("access_token");
}

// Replies whose token type, access token or refresh token could not be sent, with the error of
// the refresh named by refresh.
std::vector<RefusedReply> UnsendableTokenReplies(const std::string& refresh) {
  struct Case {
    const char* name;
    const char* part;
    std::string token_type, access_token, refresh_token;
  };
  const Case cases[] = {
      {"CR in access token", "access token", "Bearer", R"(secret\rX)", "secret-refresh"},
      {"LF in access token", "access token", "Bearer", R"(secret\nAuthorization: x)",
       "secret-refresh"},
      {"NUL in access token", "access token", "Bearer", R"(secret\u0000)", "secret-refresh"},
      {"ESC in access token", "access token", "Bearer", R"(secret\u001b[2J)", "secret-refresh"},
      {"DEL in access token", "access token", "Bearer", "secret\x7f", "secret-refresh"},
      {"CR in refresh token", "refresh token", "Bearer", "secret-access", R"(secret\rX)"},
      {"LF in refresh token", "refresh token", "Bearer", "secret-access", R"(secret\nX)"},
      {"LF in token type", "token type", R"(Bearer\nX)", "secret-access", "secret-refresh"},
  };
  std::vector<RefusedReply> rows;
  for (const Case& c : cases) {
    rows.push_back(
        {c.name,
         CannedResponse::Json(200, R"({"token_type":")" + c.token_type + R"(","access_token":")" +
                                       c.access_token + R"(","refresh_token":")" + c.refresh_token +
                                       R"(","expiration":1700000000})"),
         refresh + " refused: the " + c.part +
             " of the reply holds a control character; no token was stored"});
  }
  return rows;
}

// Replies without a usable access token: the exchange fails, and nothing is stored.
std::vector<RefusedReply> NoAccessTokenReplies() {
  const std::string text = "Invalid token: the token service's answer holds no access token";
  const std::pair<const char*, std::string> cases[] = {
      {"empty object", R"({})"},
      {"no access token", R"({"refresh_token":"secret-refresh","token_type":"Bearer"})"},
      {"empty access token", R"({"access_token":"","refresh_token":"secret-refresh"})"},
      {"blank access token",
       R"({"access_token":"  ","refresh_token":"secret-refresh","token_type":"Bearer"})"},
  };
  std::vector<RefusedReply> rows;
  for (const auto& [name, body] : cases)
    rows.push_back({name, CannedResponse::Json(200, body), text});
  return rows;
}

// The prefix of a redirect row's name; its text is the address that the error must name.
constexpr std::string_view kRedirectRow = "redirect elsewhere";

// Replies that send the refresh, with its refresh token, to another server (another origin, with
// a password in its address): the refresh must end there, naming the address without the
// password.
std::vector<RefusedReply> RedirectsElsewhere(const TestServer& elsewhere) {
  const std::string address = "127.0.0.1:" + std::to_string(elsewhere.port()) + "/token";
  std::vector<RefusedReply> rows;
  for (int status : test_support::hostile::kBodyKeepingRedirects) {
    rows.push_back(
        {status == 307 ? "redirect elsewhere, 307" : "redirect elsewhere, 308",
         test_support::hostile::RedirectAnswer(status, "http://user-1:pw-elsewhere@" + address),
         address});
  }
  return rows;
}

void ExpectRefusalText(const std::string& text, const RefusedReply& row) {
  if (std::string_view(row.name).starts_with(kRedirectRow)) {
    EXPECT_NE(text.find(row.text), std::string::npos) << text;
    EXPECT_EQ(text.find("pw-elsewhere"), std::string::npos) << text;
    for (const char* token : {"old-refresh", "cf-refresh"}) {
      EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
  } else {
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(PluginContextTest, RefusedIAMRefreshStoresNothingAndLeavesTheHostFileAsItWas) {
  const std::string file = R"({"IAMEndpoint":")" + identity_.url() +
                           R"(","IAMToken":"Bearer old","IAMRefreshToken":"old-refresh",)"
                           R"("SDKVersion":"0.4.0"})";
  std::vector<RefusedReply> rows = OversizedReplies();
  for (RefusedReply& row : UnsendableTokenReplies("IAM token refresh")) rows.push_back(row);
  for (RefusedReply& row : NoAccessTokenReplies()) rows.push_back(row);
  TestServer elsewhere;
  for (RefusedReply& row : RedirectsElsewhere(elsewhere)) rows.push_back(row);
  for (const RefusedReply& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(HostFile(), file);
    identity_.Enqueue(row.answer);
    auto context = Context();
    auto token = context->RefreshIAMToken();
    ASSERT_FALSE(token.ok());
    ExpectRefusalText(token.error.Message(), row);
    EXPECT_EQ(token.error.Message().find("secret"), std::string::npos) << "no token is shown";
    EXPECT_EQ(context->IAMToken(), "Bearer old");
    EXPECT_EQ(context->IAMRefreshToken(), "old-refresh");
    EXPECT_EQ(ReadFile(HostFile()), file);
  }
  EXPECT_EQ(identity_.request_count(), rows.size());
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PluginContextTest, RefusedUAARefreshStoresNothingAndLeavesTheCloudFoundryFileAsItWas) {
  TestServer uaa;
  const std::string file = R"({"ConfigVersion":3,"Target":"https://api.cf","APIVersion":"3.1",)"
                           R"("AuthorizationEndpoint":")" +
                           uaa.url() + R"(","RefreshToken":"cf-refresh","AccessToken":"bearer x"})";
  const std::string host_file = R"({"IAMToken":"Bearer old"})";
  std::vector<RefusedReply> rows = OversizedReplies();
  for (RefusedReply& row : UnsendableTokenReplies("UAA token refresh")) rows.push_back(row);
  for (RefusedReply& row : NoAccessTokenReplies()) rows.push_back(row);
  TestServer elsewhere;
  for (RefusedReply& row : RedirectsElsewhere(elsewhere)) rows.push_back(row);
  for (const RefusedReply& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(CFFile(), file);
    WriteFile(HostFile(), host_file);
    uaa.Enqueue(row.answer);
    auto context = Context();
    auto token = context->CF().RefreshUAAToken();
    ASSERT_FALSE(token.ok());
    ExpectRefusalText(token.error.Message(), row);
    EXPECT_EQ(token.error.Message().find("secret"), std::string::npos) << "no token is shown";
    EXPECT_EQ(context->CF().UAAToken(), "bearer x");
    EXPECT_EQ(context->CF().UAARefreshToken(), "cf-refresh");
    EXPECT_EQ(ReadFile(CFFile()), file);
    EXPECT_EQ(ReadFile(HostFile()), host_file);
  }
  EXPECT_EQ(uaa.request_count(), rows.size());
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_TRUE(errors_.empty());
}

// The tokens of the host's files and those a refresh brings are masked in every text that the
// masker gives back, whatever text carries them, while the context lives.
TEST_F(PluginContextTest, TokensReadOrReceivedAreMaskedInEveryOutputWhileTheContextLives) {
  TestServer uaa;
  WriteFile(HostFile(), R"({"IAMEndpoint":")" + identity_.url() +
                            R"(","IAMToken":"Bearer stored-access-1",)"
                            R"("IAMRefreshToken":"stored-refresh-1"})");
  WriteFile(CFFile(),
            R"({"ConfigVersion":3,"Target":"https://api.cf","APIVersion":"3.1",)"
            R"("AuthorizationEndpoint":")" +
                uaa.url() +
                R"(","RefreshToken":"uaa-refresh-1","AccessToken":"bearer uaa-access-1"})");
  identity_.Enqueue(CannedResponse::Json(
      200,
      R"({"access_token":"new-access-1","refresh_token":"new-refresh-1",)"
      R"("token_type":"Bearer","uaa_token":"new-uaa-1","uaa_refresh_token":"new-uaa-refresh-1",)"
      R"("expiration":1700000000})"));
  uaa.Enqueue(CannedResponse::Json(
      200, R"({"access_token":"new-uaa-access-2","refresh_token":"new-uaa-refresh-2",)"
           R"("token_type":"bearer"})"));
  const std::vector<std::string> tokens = {
      "stored-access-1",  "stored-refresh-1", "uaa-refresh-1", "uaa-access-1",
      "new-access-1",     "new-refresh-1",    "new-uaa-1",     "new-uaa-refresh-1",
      "new-uaa-access-2", "new-uaa-refresh-2"};
  auto context = Context();
  ASSERT_TRUE(context->RefreshIAMToken().ok());
  ASSERT_TRUE(context->CF().RefreshUAAToken().ok());
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    EXPECT_EQ(
        platform::redact::Bounded(platform::redact::Masker::kText, "a peer said: " + token + "."),
        "a peer said: [REDACTED].");
  }
  context.reset();
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    EXPECT_EQ(
        platform::redact::Bounded(platform::redact::Masker::kText, "a peer said: " + token + "."),
        "a peer said: " + token + ".")
        << "forgotten once the context goes";
  }
}

// Replies with an access token but without a refresh token (missing, empty or blank): the new
// access token is stored and the stored refresh token, and with it the login, is kept.
const char* const kRepliesWithoutRefreshToken[] = {
    R"({"access_token":"new-access","token_type":"Bearer"})",
    R"({"access_token":"new-access","refresh_token":"","token_type":"Bearer"})",
    R"({"access_token":"new-access","refresh_token":"  ","token_type":"Bearer"})",
};

TEST_F(PluginContextTest, IAMReplyWithoutARefreshTokenKeepsTheStoredOne) {
  for (const char* body : kRepliesWithoutRefreshToken) {
    SCOPED_TRACE(body);
    WriteFile(HostFile(), R"({"IAMEndpoint":")" + identity_.url() +
                              R"(","IAMToken":"Bearer old","IAMRefreshToken":"old-refresh"})");
    identity_.Enqueue(CannedResponse::Json(200, body));
    auto context = Context();
    auto token = context->RefreshIAMToken();
    ASSERT_TRUE(token.ok()) << token.error.Message();
    EXPECT_EQ(token.value, "Bearer new-access");
    EXPECT_EQ(context->IAMToken(), "Bearer new-access");
    EXPECT_EQ(context->IAMRefreshToken(), "old-refresh");
    auto file = platform::json::Parse(ReadFile(HostFile()));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.value["IAMToken"], "Bearer new-access");
    EXPECT_EQ(file.value["IAMRefreshToken"], "old-refresh");
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PluginContextTest, UAAReplyWithoutARefreshTokenKeepsTheStoredOne) {
  TestServer uaa;
  for (const char* body : kRepliesWithoutRefreshToken) {
    SCOPED_TRACE(body);
    WriteFile(CFFile(), R"({"ConfigVersion":3,"Target":"https://api.cf","APIVersion":"3.1",)"
                        R"("AuthorizationEndpoint":")" +
                            uaa.url() +
                            R"(","RefreshToken":"cf-refresh","AccessToken":"bearer x"})");
    uaa.Enqueue(CannedResponse::Json(200, body));
    auto context = Context();
    auto token = context->CF().RefreshUAAToken();
    ASSERT_TRUE(token.ok()) << token.error.Message();
    EXPECT_EQ(token.value, "Bearer new-access");
    EXPECT_EQ(context->CF().UAAToken(), "Bearer new-access");
    EXPECT_EQ(context->CF().UAARefreshToken(), "cf-refresh");
    auto file = platform::json::Parse(ReadFile(CFFile()));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.value["AccessToken"], "Bearer new-access");
    EXPECT_EQ(file.value["RefreshToken"], "cf-refresh");
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PluginContextTest, IdentityEndpointFromTheEnvironmentWinsWhenNotEmpty) {
  TestServer stored;
  WriteFile(HostFile(), R"({"IAMEndpoint":")" + stored.url() + R"(","IAMRefreshToken":"r"})");
  identity_.Enqueue(CannedResponse::Json(200, R"({"access_token":"a","token_type":"Bearer"})"));
  stored.Enqueue(CannedResponse::Json(200, R"({"access_token":"b","token_type":"Bearer"})"));
  env_.Set("IAM_ENDPOINT", identity_.url());
  auto context = Context();
  EXPECT_EQ(context->RefreshIAMToken().value, "Bearer a");
  env_.Set("IAM_ENDPOINT", "");
  EXPECT_EQ(context->RefreshIAMToken().value, "Bearer b");
  EXPECT_EQ(identity_.request_count(), 1u);
  EXPECT_EQ(stored.request_count(), 1u);
}

TEST_F(PluginContextTest, NoIdentityEndpointAnywhereSendsNothing) {
  WriteFile(HostFile(), R"({"IAMRefreshToken":"r"})");
  auto context = Context();
  auto token = context->RefreshIAMToken();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error.Message(), "IAM endpoint is not set");
  EXPECT_EQ(identity_.request_count(), 0u);
}

TEST_F(PluginContextTest, RefreshUAATokenExchangesTheCloudFoundryRefreshToken) {
  TestServer uaa;
  WriteFile(CFFile(), R"({"ConfigVersion":3,"Target":"https://api.cf","APIVersion":"3.1",)"
                      R"("AuthorizationEndpoint":")" +
                          uaa.url() + R"(","RefreshToken":"cf-refresh","AccessToken":"bearer x"})");
  uaa.Enqueue(CannedResponse::Json(
      200, R"({"access_token":"U","refresh_token":"R2","token_type":"bearer","expires_in":600})"));
  auto context = Context();
  auto token = context->CF().RefreshUAAToken();
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value, "bearer U");
  EXPECT_EQ(context->CF().UAAToken(), "bearer U");
  EXPECT_EQ(context->CF().UAARefreshToken(), "R2");
  auto request = uaa.last();
  EXPECT_EQ(request.target, "/oauth/token");
  EXPECT_EQ(request.Header("Authorization"), "Basic Y2Y6");
  EXPECT_EQ(request.body,
            "grant_type=refresh_token&refresh_token=cf-refresh&response_type=uaa&scope=");
  auto file = platform::json::Parse(ReadFile(CFFile()));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value["AccessToken"], "bearer U");
  EXPECT_EQ(file.value["RefreshToken"], "R2");
  EXPECT_EQ(file.value["ConfigVersion"], 3);
}

TEST_F(PluginContextTest, RefreshUAATokenErrorsAndMissingEndpoint) {
  auto context = Context();
  auto missing = context->CF().RefreshUAAToken();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.Message(), "CloudFoundry API endpoint is not set");

  TestServer uaa;
  WriteFile(CFFile(), R"({"ConfigVersion":4,"Target":"t","APIVersion":"v",)"
                      R"("AuthorizationEndpoint":")" +
                          uaa.url() + R"(","RefreshToken":"r","AccessToken":"bearer old"})");
  uaa.Enqueue(CannedResponse::Json(401, R"({"error":"invalid_grant","error_description":"gone"})"));
  auto fresh = Context();
  auto token = fresh->CF().RefreshUAAToken();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error.Message(), "Invalid grant type: gone");
  EXPECT_EQ(fresh->CF().UAAToken(), "bearer old");
}

TEST_F(PluginContextTest, APIEndpointFollowsTheStoredKitVersion) {
  struct Row {
    const char* sdk_version;
    const char* endpoint;
  };
  const Row rows[] = {{"0.1.0", "https://cf"},   {"", "https://cf"},    {"0.1.1", "https://host"},
                      {"0.5.0", "https://host"}, {"1", "https://host"}, {"0.1.x", "https://cf"}};
  WriteFile(CFFile(), R"({"ConfigVersion":4,"Target":"https://cf"})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sdk_version);
    WriteFile(HostFile(), std::string(R"({"APIEndpoint":"https://host","SDKVersion":")") +
                              row.sdk_version + R"("})");
    auto context = Context();
    EXPECT_EQ(context->APIEndpoint(), row.endpoint);
    EXPECT_TRUE(context->HasAPIEndpoint());
  }
}

TEST(CompareVersionTest, ComparesNumberByNumber) {
  struct Row {
    const char* a;
    const char* b;
    int result;
  };
  const Row rows[] = {{"0.1.1", "0.1.1", 0},  {"0.5.0", "0.1.1", 1}, {"1", "0.1.1", 1},
                      {"0.1.0", "0.1.1", -1}, {"", "0.1.1", -1},     {"0.1.x", "0.1.1", -1},
                      {"1.0", "1", 0},        {"0.10", "0.9", 1},    {"+1", "1", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(compareVersion(row.a, row.b), row.result);
  }
}

TEST_F(PluginContextTest, EnvironmentSettingsAndOwnFields) {
  WriteFile(HostFile(), R"({"Trace":"false","ColorEnabled":"true","CheckCLIVersionDisabled":true,)"
                        R"("Locale":"de_DE","SSLDisabled":true,"RegionID":"r","Region":"R"})");
  auto context = Context();
  EXPECT_EQ(context->Trace(), "false");
  env_.Set("HALCYR_TRACE", "true");
  EXPECT_EQ(context->Trace(), "true");
  env_.Set("QUENLO_COLOR", "false");
  EXPECT_EQ(context->ColorEnabled(), "false");
  EXPECT_EQ(context->CommandNamespace(), "");
  EXPECT_EQ(context->CLIName(), "");
  env_.Set("HALCYR_CLI", "halcyr");
  EXPECT_EQ(context->CLIName(), "halcyr");
  EXPECT_FALSE(context->VersionCheckEnabled());
  EXPECT_EQ(context->Locale(), "de_DE");
  EXPECT_TRUE(context->IsSSLDisabled());
  EXPECT_EQ(context->CurrentRegion().WexoID, "r");
  EXPECT_EQ(context->PluginDirectory(), home_.File("cfg/plugins/pelorin"));
  EXPECT_FALSE(context->PluginConfig().Set("k", platform::json::Json("v")));
  EXPECT_EQ(ReadFile(home_.File("cfg/plugins/pelorin/config.json")), "{\n  \"k\": \"v\"\n}");
}

}  // namespace
}  // namespace host_kit::plugin
