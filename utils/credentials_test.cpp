#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "core/authenticator.h"
#include "core/iam_authenticator.h"
#include "core/logger.h"
#include "host-kit/quenlo/authentication/iam/iam.h"
#include "host-kit/quenlo/terminal/color.h"
#include "platform/io/reader.h"
#include "platform/redact/redact.h"
#include "testing/fake_plugin_context.h"
#include "testing/fake_token.h"
#include "testing/service_env.h"
#include "testing/test_server.h"
#include "utils/utils.h"

namespace utils {
namespace {

using platform::error::Error;
namespace terminal = host_kit::quenlo::terminal;

constexpr int64_t kNow = 1700000000;

std::string TokenExpiringAt(int64_t exp) {
  return test_support::FakeJWT("{\"iam_id\":\"u1\",\"exp\":" + std::to_string(exp) + "}");
}

// Each test runs in its own working and home folder, without service settings in the
// environment, with a fixed clock and the default logger restored afterwards.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal::InitColorSupport();
    previous_clock_ = SetClockForTesting(platform::clock::FakeClock::AtUnixSeconds(kNow));
    ui_ = terminal::NewUI(platform::io::FromString(""), out_, err_);
    utils_ = std::make_unique<Utils>(ui_, out_, err_);
    utils_->SetContext(&context_);
  }
  void TearDown() override {
    utils_->SetContext(nullptr);
    SetClockForTesting(previous_clock_);
    core::SetLogger(core::NewLogger(core::LevelError, nullptr, nullptr));
  }

  std::shared_ptr<core::BaseService> Service(const std::string& url,
                                             std::shared_ptr<core::Authenticator> auth) {
    auto options = std::make_shared<core::ServiceOptions>();
    options->URL = url;
    options->Authenticator = std::move(auth);
    auto service = core::NewBaseService(options);
    EXPECT_TRUE(service.ok()) << service.error.Message();
    return service.value;
  }

  test_support::IsolatedServiceEnv isolated_;
  test_support::ScopedTempDir& dir_ = isolated_.dir();
  test_support::ScopedEnv& env_ = isolated_.env();
  std::shared_ptr<const platform::clock::Clock> previous_clock_;
  test_support::FakePluginContext context_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::shared_ptr<terminal::UI> ui_;
  std::unique_ptr<Utils> utils_;
};

TEST_F(CredentialsTest, ExternalConfigurationComesFirstAndTheHostTokenIsNotRead) {
  env_.Set("PELORIN_AUTH_TYPE", "basic");
  env_.Set("PELORIN_USERNAME", "admin");
  env_.Set("PELORIN_PASSWORD", "secret");
  context_.loggedIn = true;
  context_.iamToken = "Bearer " + TokenExpiringAt(kNow + 3600);
  auto auth = utils_->GetAuthenticator("pelorin");
  ASSERT_TRUE(auth.ok()) << auth.error.Message();
  EXPECT_EQ(auth.value->AuthenticationType(), "basic");
  EXPECT_EQ(context_.iamTokenReads, 0);
}

TEST_F(CredentialsTest, CredentialsFileInTheWorkingFolder) {
  test_support::WriteFile(dir_.File("zoltri-credentials.env"),
                          "PELORIN_AUTH_TYPE=bearerToken\nPELORIN_BEARER_TOKEN=abc\n");
  auto auth = utils_->GetAuthenticator("pelorin");
  ASSERT_TRUE(auth.ok()) << auth.error.Message();
  EXPECT_EQ(auth.value->AuthenticationType(), "bearerToken");
}

TEST_F(CredentialsTest, HostTokenWhenThereIsNoExternalConfiguration) {
  const std::string token = TokenExpiringAt(kNow + 3600);
  context_.loggedIn = true;
  context_.iamToken = "Bearer " + token;
  auto auth = utils_->GetAuthenticator("pelorin");
  ASSERT_TRUE(auth.ok()) << auth.error.Message();
  auto bearer = std::dynamic_pointer_cast<core::BearerTokenAuthenticator>(auth.value);
  ASSERT_NE(bearer, nullptr);
  EXPECT_EQ(bearer->BearerToken, token);
}

TEST_F(CredentialsTest, NoCredentialsAtAll) {
  auto auth = utils_->GetAuthenticator("pelorin");
  EXPECT_EQ(auth.value, nullptr);
  EXPECT_EQ(auth.error.Message(), "No credentials provided.");
}

TEST_F(CredentialsTest, AConfigurationErrorCountsOnlyWithoutAHostToken) {
  env_.Set("PELORIN_AUTH_TYPE", "basic");
  env_.Set("PELORIN_USERNAME", "admin");
  auto auth = utils_->GetAuthenticator("pelorin");
  EXPECT_EQ(auth.value, nullptr);
  EXPECT_EQ(auth.error.Message(), "The Password property is required but was not specified.");

  context_.loggedIn = true;
  context_.iamToken = TokenExpiringAt(kNow + 3600);
  auth = utils_->GetAuthenticator("pelorin");
  ASSERT_TRUE(auth.ok()) << auth.error.Message();
  EXPECT_EQ(auth.value->AuthenticationType(), "bearerToken");
}

TEST_F(CredentialsTest, ActiveTokenRefreshMargin) {
  struct Row {
    std::string name;
    std::string stored;
    bool refreshed;
    std::string expected;
  };
  const std::string ahead31 = TokenExpiringAt(kNow + 31);
  const std::string ahead30 = TokenExpiringAt(kNow + 30);
  const std::string ahead29 = TokenExpiringAt(kNow + 29);
  const std::string past = TokenExpiringAt(kNow - 100);
  const std::string without_expiry = test_support::FakeJWT("{\"iam_id\":\"u1\"}");
  const Row rows[] = {
      {"31 seconds ahead", "Bearer " + ahead31, false, ahead31},
      {"exactly 30 seconds ahead", "Bearer " + ahead30, false, ahead30},
      {"29 seconds ahead", "Bearer " + ahead29, true, "new-token"},
      {"expired", past, true, "new-token"},
      {"no expiry", without_expiry, true, "new-token"},
      {"not a token", "garbage", true, "new-token"},
      {"stored without prefix", ahead31, false, ahead31},
      {"prefix in other letter case stays", "bearer " + ahead31, false, "bearer " + ahead31},
      {"empty after the prefix", "Bearer ", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    context_.loggedIn = true;
    context_.iamToken = row.stored;
    context_.refreshCalls = 0;
    context_.refresh = [] {
      return platform::error::Outcome<std::string>{"Bearer new-token", Error()};
    };
    auto token = utils_->getActiveIAMToken();
    EXPECT_FALSE(token.error) << token.error.Message();
    EXPECT_EQ(token.value, row.expected);
    EXPECT_EQ(context_.refreshCalls, row.refreshed ? 1 : 0);
  }
}

TEST_F(CredentialsTest, NoTokenWhenSignedOut) {
  context_.loggedIn = false;
  context_.iamToken = TokenExpiringAt(kNow + 3600);
  auto token = utils_->getActiveIAMToken();
  EXPECT_FALSE(token.error);
  EXPECT_EQ(token.value, "");
  EXPECT_EQ(context_.iamTokenReads, 0);
}

// A refresh that fails drops the host token without a word, and the external configuration
// decides: its error, or "No credentials provided.". Only a refresh that the rule for platform
// credentials refused before sending it gives its own error, in place of "No credentials
// provided." and after the configuration's. The refreshes are the identity client's own, to an
// identity service on the loopback; 0.0.0.0 is off the loopback, and a connection to it stays on
// this machine.
TEST_F(CredentialsTest, AFailedRefreshDropsTheHostTokenUnlessTheRuleRefusedIt) {
  test_support::TestServer identity;
  const std::string off = "http://0.0.0.0:" + std::to_string(identity.port());
  auto identity_handling = identity.SetHandler([&](const test_support::RecordedRequest& r) {
    if (r.path == "/moved/identity/token") {
      auto moved = test_support::CannedResponse::Text(307, "moved");
      moved.headers.emplace_back("Location", off + "/identity/token");
      return moved;
    }
    if (r.path == "/down/identity/token") {
      return test_support::CannedResponse::Json(500, R"({"errorCode":"X","errorMessage":"down"})");
    }
    return test_support::CannedResponse::Json(
        400, R"({"errorCode":"QNNIM0408E","errorMessage":"The refresh token has expired."})");
  });
  const std::string refusal =
      "Post \"" + off +
      "/identity/token\": a request that carries a credential of the platform is sent only over "
      "https, or over http to a loopback address (127.0.0.0/8, ::1, localhost); the URL " +
      off + "/identity/token is neither.";
  const std::string no_password = "The Password property is required but was not specified.";
  struct Row {
    std::string name;
    std::string endpoint;  // "" for none: "IAM endpoint is not set"
    bool broken_configuration;
    std::string error;
    size_t requests;  // that reached the identity service
  };
  const Row rows[] = {
      {"refused with QNNIM0408E", identity.url(), false, "No credentials provided.", 1},
      {"refused with QNNIM0408E, the configuration incomplete", identity.url(), true, no_password,
       1},
      {"a server error", identity.url() + "/down", false, "No credentials provided.", 1},
      {"no identity endpoint", "", false, "No credentials provided.", 0},
      {"redirected off the loopback after it was sent", identity.url() + "/moved", false,
       "No credentials provided.", 1},
      {"refused by the rule before it was sent", off, false, refusal, 0},
      {"refused by the rule, the configuration incomplete", off, true, no_password, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.broken_configuration) {
      env_.Set("PELORIN_AUTH_TYPE", "basic");
      env_.Set("PELORIN_USERNAME", "admin");
    } else {
      env_.Unset("PELORIN_AUTH_TYPE");
      env_.Unset("PELORIN_USERNAME");
    }
    context_.loggedIn = true;
    context_.iamToken = TokenExpiringAt(kNow);
    context_.refreshCalls = 0;
    context_.refresh = [&row]() -> platform::error::Outcome<std::string> {
      if (row.endpoint.empty()) return {"", Error("IAM endpoint is not set")};
      namespace iam = host_kit::quenlo::authentication::iam;
      auto token = iam::NewClient(iam::DefaultConfig(row.endpoint), nullptr)
                       ->GetToken(iam::RefreshTokenRequest("rt-1"));
      if (!token.ok()) return {"", token.error};
      return {token.value.TokenType + " " + token.value.AccessToken, Error()};
    };
    const size_t before = identity.request_count();
    auto auth = utils_->GetAuthenticator("pelorin");
    EXPECT_EQ(auth.value, nullptr);
    EXPECT_EQ(auth.error.Message(), row.error);
    EXPECT_EQ(context_.refreshCalls, 1);
    EXPECT_EQ(identity.request_count() - before, row.requests);
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(CredentialsTest, WithoutAContextTheHostHasNothingToGive) {
  utils_->SetContext(nullptr);
  EXPECT_EQ(utils_->getActiveIAMToken().value, "");
  EXPECT_EQ(utils_->GetRegionFromContext(), "");
  utils_->InitializeLogger(false);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CredentialsTest, RegionFromTheContext) {
  context_.regionName = "region-2";
  EXPECT_EQ(utils_->GetRegionFromContext(), "region-2");
}

TEST_F(CredentialsTest, PostProcessSetsTheConfiguredURL) {
  env_.Set("PELORIN_URL", "https://db.example.test");
  env_.Set("PELORIN_AUTH_TYPE", "noAuth");
  auto service = Service("http://localhost:5984", core::NewNoAuthAuthenticator());
  ASSERT_TRUE(utils_->PostProcessServiceConfiguration(*service, "pelorin").ok());
  EXPECT_EQ(service->GetServiceURL(), "https://db.example.test");
  EXPECT_FALSE(service->IsSSLDisabled());
}

// Both steps take the snapshot they are given, not what the environment holds by then.
TEST_F(CredentialsTest, BothStepsUseTheSnapshotGiven) {
  env_.Set("PELORIN_URL", "https://db.example.test");
  env_.Set("PELORIN_AUTH_TYPE", "noAuth");
  const core::ExternalConfig config = core::ExternalConfig::Read();
  env_.Unset("PELORIN_URL");
  env_.Unset("PELORIN_AUTH_TYPE");
  auto auth = utils_->GetAuthenticator("pelorin", config);
  ASSERT_TRUE(auth.ok()) << auth.error.Message();
  EXPECT_EQ(auth.value->AuthenticationType(), core::AuthTypeNoAuth);
  auto service = Service("http://localhost:5984", auth.value);
  ASSERT_TRUE(utils_->PostProcessServiceConfiguration(*service, "pelorin", config).ok());
  EXPECT_EQ(service->GetServiceURL(), "https://db.example.test");
}

TEST_F(CredentialsTest, HostCertificateSettingAppliesOnlyWithoutDisableSSL) {
  struct Row {
    std::string name;
    bool host_disabled;
    std::optional<std::string> disable_ssl;
    bool expected;
  };
  const Row rows[] = {
      {"host checks on", false, std::nullopt, false},
      {"host checks off, no property", true, std::nullopt, true},
      {"host checks off, property false", true, "false", false},
      {"host checks off, property true", true, "true", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    context_.sslDisabled = row.host_disabled;
    if (row.disable_ssl) {
      env_.Set("PELORIN_AUTH_TYPE", "noAuth");
      env_.Set("PELORIN_DISABLE_SSL", *row.disable_ssl);
    } else {
      env_.Unset("PELORIN_AUTH_TYPE");
      env_.Unset("PELORIN_DISABLE_SSL");
    }
    auto service = Service("https://db.example.test", core::NewNoAuthAuthenticator());
    ASSERT_TRUE(utils_->PostProcessServiceConfiguration(*service, "pelorin").ok());
    EXPECT_EQ(service->IsSSLDisabled(), row.expected);
  }
}

TEST_F(CredentialsTest, HostCertificateSettingReachesTheTokenRequests) {
  context_.sslDisabled = true;
  auto iam = core::NewIamAuthenticator("apikey", "", "", "", false, {});
  ASSERT_TRUE(iam.ok()) << iam.error.Message();
  auto service = Service("https://db.example.test", iam.value);
  ASSERT_TRUE(utils_->PostProcessServiceConfiguration(*service, "pelorin").ok());
  EXPECT_TRUE(service->IsSSLDisabled());
  EXPECT_TRUE(iam.value->DisableSSLVerification);
}

TEST_F(CredentialsTest, TheHostTokenTravelsOnlyOverTLSOrToThisMachine) {
  struct Row {
    std::string url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://db.example.test", true}, {"http://127.0.0.1:5984", true},
      {"http://localhost:5984", true},   {"http://[::1]:5984/", true},
      {"http://db.example.test", false}, {"http://user:pw@db.example.test/x", false},
      {"http://10.0.0.1:5984", false},
  };
  context_.loggedIn = true;
  context_.iamToken = TokenExpiringAt(kNow + 3600);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    env_.Set("PELORIN_URL", row.url);
    auto auth = utils_->GetAuthenticator("pelorin");
    ASSERT_TRUE(auth.ok());
    auto service = Service("http://localhost:5984", auth.value);
    Error err = utils_->PostProcessServiceConfiguration(*service, "pelorin");
    if (row.allowed) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      EXPECT_EQ(err.Message(),
                "a request that carries a credential of the platform is sent only over https, or "
                "over http to a loopback address (127.0.0.0/8, ::1, localhost); the service URL " +
                    platform::redact::Bounded(platform::redact::Masker::kText, row.url) +
                    " is neither.");
      EXPECT_EQ(err.Message().find("pw@"), std::string::npos);
    }
  }
}

// A plain-http request to this machine that a proxy would carry is read by that proxy: the host
// token goes only when the proxy is on a loopback address too. Nothing is sent in this test.
TEST_F(CredentialsTest, TheHostTokenGoesThroughNoProxyOffTheLoopback) {
  struct Row {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> env;
    std::string refused;  // the proxy and its variable as the refusal names them; empty: allowed
  };
  const Row rows[] = {
      {"a proxy on another host",
       "http://127.0.0.1:5984",
       {{"http_proxy", "http://10.1.2.3:3128"}},
       "http://10.1.2.3:3128/ (http_proxy)"},
      {"its password masked",
       "http://localhost:5984",
       {{"all_proxy", "http://pu:pw-proxy-1@proxy.example.test:3128"}},
       "http://pu:xxxxx@proxy.example.test:3128/ (all_proxy)"},
      {"a proxy on this machine", "http://127.0.0.1:5984", {{"http_proxy", "localhost:3128"}}, ""},
      {"a proxy on ::1", "http://[::1]:5984", {{"ALL_PROXY", "socks5h://[::1]:1080"}}, ""},
      {"no_proxy names the service",
       "http://127.0.0.1:5984",
       {{"http_proxy", "http://10.1.2.3:3128"}, {"NO_PROXY", "localhost,127.0.0.0/8"}},
       ""},
      {"HTTP_PROXY is not read",
       "http://127.0.0.1:5984",
       {{"HTTP_PROXY", "http://10.1.2.3:3128"}},
       ""},
      {"https goes through a tunnel",
       "https://db.example.test",
       {{"https_proxy", "http://10.1.2.3:3128"}, {"http_proxy", "http://10.1.2.3:3128"}},
       ""},
  };
  context_.loggedIn = true;
  context_.iamToken = TokenExpiringAt(kNow + 3600);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedEnv proxies;
    for (const auto& [name, value] : row.env) proxies.Set(name, value);
    env_.Set("PELORIN_URL", row.url);
    auto auth = utils_->GetAuthenticator("pelorin");
    ASSERT_TRUE(auth.ok());
    auto service = Service("http://localhost:5984", auth.value);
    Error err = utils_->PostProcessServiceConfiguration(*service, "pelorin");
    if (row.refused.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
      continue;
    }
    EXPECT_EQ(
        err.Message(),
        "a request that carries a credential of the platform is sent only over https, or over "
        "http to a loopback address (127.0.0.0/8, ::1, localhost); the service URL " +
            row.url + " would go through the proxy " + row.refused +
            ", which is not on a loopback address.");
  }
}

TEST_F(CredentialsTest, ServiceCredentialsMayGoAnywhere) {
  env_.Set("PELORIN_AUTH_TYPE", "basic");
  env_.Set("PELORIN_USERNAME", "admin");
  env_.Set("PELORIN_PASSWORD", "secret");
  env_.Set("PELORIN_URL", "http://db.example.test");
  context_.loggedIn = true;
  context_.iamToken = TokenExpiringAt(kNow + 3600);
  auto auth = utils_->GetAuthenticator("pelorin");
  ASSERT_TRUE(auth.ok());
  auto service = Service("http://localhost:5984", auth.value);
  EXPECT_TRUE(utils_->PostProcessServiceConfiguration(*service, "pelorin").ok());
}

TEST(IsSafeURLForTokenTest, Addresses) {
  struct Row {
    std::string url;
    bool safe;
  };
  const Row rows[] = {
      {"https://x", true},
      {"HTTPS://X.EXAMPLE", true},
      {"http://127.0.0.1", true},
      {"http://127.255.1.2:80/path", true},
      {"http://LOCALHOST:1", true},
      {"http://[::1]", true},
      {"http://[0:0:0:0:0:0:0:1]:8080", true},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example.test", false},
      {"http://localhost.example.test", false},
      {"http://example.test@127.0.0.1", true},
      {"http://127.0.0.1.example.test", false},
      {"http://[::2]", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:5984", false},
      {"https://", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(IsSafeURLForToken(row.url), row.safe);
  }
}

// Replaces std::cerr's buffer while alive.
class CaptureCerr {
 public:
  CaptureCerr() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~CaptureCerr() { std::cerr.rdbuf(previous_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// "2006/01/02 15:04:05 " followed by the text.
void ExpectTraceLine(const std::string& line, const std::string& text) {
  ASSERT_EQ(line.size(), 20 + text.size()) << line;
  const std::string stamp = line.substr(0, 20);
  for (size_t i = 0; i < stamp.size(); ++i) {
    const char c = stamp[i];
    if (i == 4 || i == 7) {
      EXPECT_EQ(c, '/') << line;
    } else if (i == 10 || i == 19) {
      EXPECT_EQ(c, ' ') << line;
    } else if (i == 13 || i == 16) {
      EXPECT_EQ(c, ':') << line;
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << line;
    }
  }
  EXPECT_EQ(line.substr(20), text);
}

TEST_F(CredentialsTest, NoTraceKeepsTheDefaultLogger) {
  for (const std::string trace : {"", "false", "False", "FALSE"}) {
    SCOPED_TRACE(trace);
    auto before = core::GetLogger();
    context_.trace = trace;
    utils_->InitializeLogger(false);
    EXPECT_EQ(core::GetLogger(), before);
  }
}

TEST_F(CredentialsTest, TraceTrueGoesToStandardError) {
  for (const std::string trace : {"true", "TRUE"}) {
    SCOPED_TRACE(trace);
    CaptureCerr capture;
    context_.trace = trace;
    utils_->InitializeLogger(false);
    EXPECT_EQ(core::GetLogger()->GetLogLevel(), core::LevelDebug);
    core::GetLogger()->Debug("request %s", "GET /");
    core::GetLogger()->Error("failed");
    std::string text = capture.text();
    size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    ExpectTraceLine(text.substr(0, first + 1), "[Debug] request GET /\n");
    ExpectTraceLine(text.substr(first + 1), "[Error] failed\n");
  }
}

TEST_F(CredentialsTest, TraceFileIsAppendedWithPrivateMode) {
  const mode_t old_mask = ::umask(022);
  const std::string path = dir_.File("Trace.log");
  test_support::WriteFile(path, "earlier\n");
  ::chmod(path.c_str(), 0600);
  context_.trace = path;
  utils_->InitializeLogger(false);
  core::GetLogger()->Debug("one");
  utils_->InitializeLogger(false);
  core::GetLogger()->Info("two");
  std::string text = test_support::ReadFile(path);
  ASSERT_EQ(text.rfind("earlier\n", 0), 0u);
  text.erase(0, 8);
  size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  ExpectTraceLine(text.substr(0, first + 1), "[Debug] one\n");
  ExpectTraceLine(text.substr(first + 1), "[Info] two\n");

  const std::string fresh = dir_.File("fresh.log");
  context_.trace = fresh;
  utils_->InitializeLogger(false);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CredentialsTest, TraceFileThatCannotBeOpenedWarnsAndTracesToStandardError) {
  const std::string path = dir_.File("missing/trace.log");
  CaptureCerr capture;
  context_.trace = path;
  utils_->InitializeLogger(false);
  EXPECT_EQ(err_.str(), "An error occurred when creating log file '" + path + "':\nopen " + path +
                            ": No such file or directory\n\n\n");
  core::GetLogger()->Debug("x");
  ExpectTraceLine(capture.text(), "[Debug] x\n");
}

// A FIFO that no one reads would take 64 KiB of trace and then block the command for ever: it
// counts as a file that cannot be opened. One with a reader gets the trace.
TEST_F(CredentialsTest, TraceFIFOWithoutAReaderWarnsAndTracesToStandardError) {
  const std::string path = dir_.File("trace.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  CaptureCerr capture;
  context_.trace = path;
  utils_->InitializeLogger(false);
  EXPECT_EQ(err_.str(), "An error occurred when creating log file '" + path + "':\nopen " + path +
                            ": No such device or address\n\n\n");
  core::GetLogger()->Debug("x");
  ExpectTraceLine(capture.text(), "[Debug] x\n");
}

TEST_F(CredentialsTest, TraceFIFOWithAReaderGetsTheTrace) {
  const std::string path = dir_.File("trace.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  CaptureCerr capture;
  context_.trace = path;
  utils_->InitializeLogger(false);
  EXPECT_EQ(err_.str(), "");
  core::GetLogger()->Debug("one");
  std::string got;
  while (got.find('\n') == std::string::npos) {
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "the trace line never came";
    char buffer[256];
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(reader);
  ExpectTraceLine(got, "[Debug] one\n");
  EXPECT_EQ(capture.text(), "");
}

TEST_F(CredentialsTest, QuietModeSilencesTheWarning) {
  context_.trace = dir_.File("missing/trace.log");
  CaptureCerr capture;
  utils_->InitializeLogger(true);
  EXPECT_TRUE(ui_->Quiet());
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace utils
