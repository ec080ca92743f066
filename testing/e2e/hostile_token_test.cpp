// What the plug-in does with a token service that answers in bad faith, on both of its token
// paths: the refresh of the signed-in user's identity token, and the API-key exchange of the
// identity-service authenticator. Whatever the answer, the run ends with a clear error, in bounded
// memory, with little on the terminal, and leaves the host's configuration file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/gzip_bomb.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

namespace net = test_support::net;

constexpr uint64_t kHugeBodyBytes = 1ull << 30;
constexpr uint64_t kBombExpandedBytes = 512ull << 20;
// The token clients give up on a silent service after their 30 s limit. The runs against one
// set a limit of kSilenceLimit instead, through the variable that a build with test hooks reads
// in its place (platform/http/token_timeout.h): the same limit, only shorter. A run that does not
// give up is stopped well after the full limit, so that it shows as killed instead of stalling
// the suite.
constexpr char kTokenTimeoutVariable[] = "PELORIN_TEST_TOKEN_TIMEOUT_MS";
constexpr std::chrono::milliseconds kSilenceLimit{2000};
constexpr std::chrono::seconds kKillAfter{120};

// What the token service does on a connection once it has read the token request.
using Answerer = std::function<void(net::Connection&)>;

net::Script AfterTheRequest(Answerer answer) {
  return [answer = std::move(answer)](net::Connection& c) {
    RecordedRequest request;
    if (c.ReadRequest(&request)) answer(c);
  };
}

// The answers are made when a case runs, before the plug-in starts: the compressed one takes a
// moment to make.
Answerer GzipBomb() {
  auto bomb = std::make_shared<const std::string>(GzipOfRepeatedByte(kBombExpandedBytes));
  return [bomb](net::Connection& c) {
    c.Send(net::Answer(200, "OK", *bomb,
                       {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}));
  };
}

Answerer HugeToken() {
  return [](net::Connection& c) {
    net::SendRepeatedBody(c, 200, "OK", kJsonHeaders, R"({"access_token":")", 'a', kHugeBodyBytes);
  };
}

Answerer HugeError() {
  return [](net::Connection& c) {
    net::SendRepeatedBody(c, 400, "Bad Request", kJsonHeaders,
                          R"({"errorCode":"E400","errorMessage":")", 'x', kHugeBodyBytes);
  };
}

// Sends nothing and holds the connection until the test ends.
Answerer Silence() {
  return [](net::Connection& c) {
    while (c.Sleep(std::chrono::milliseconds(100))) {
    }
  };
}

struct PathRow {
  std::string name;
  TokenPath path;
};

const PathRow kPaths[] = {{"HostTokenRefresh", TokenPath::kHostTokenRefresh},
                          {"IamApiKey", TokenPath::kIamApiKey}};

// A signed-in host user whose identity token expired a minute ago, a loopback service for the
// capacity command, and the plug-in run on one of the two token paths against a token service.
class TokenServiceRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build"; }

  // extra_env is added to the plug-in's environment.
  ProcessResult Run(TokenPath path, const std::string& token_url, const EnvList& extra_env = {}) {
    auto service_handling = service_.SetHandler(
        [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
    HostConfig config;
    config.iam_token = "Bearer " + IdentityToken(NowSeconds() - 60);
    config.iam_refresh_token = "rt-1";
    config.iam_endpoint = token_url;
    home_.WriteConfig(config);
    config_before_ = home_.ReadConfig();

    // A service URL alone takes the host token: the external configuration has no
    // authenticator to give.
    EnvList env = {{"PELORIN_URL", service_.url()}};
    if (path == TokenPath::kIamApiKey) {
      env.insert(env.end(), {{"PELORIN_AUTH_TYPE", "iam"},
                             {"PELORIN_APIKEY", "apikey-1"},
                             {"PELORIN_AUTH_URL", token_url}});
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    ProcessOptions options;
    options.args = {"classic", "capacity"};
    options.env = home_.Env(env);
    options.cwd = home_.home();
    options.kill_after = kKillAfter;
    ProcessResult r = RunProcess(PluginBinary(), options);

    RecordProperty("exit_status", r.exit_status);
    RecordProperty("term_signal", r.term_signal);
    RecordProperty("killed_for_time", r.killed_for_time ? "true" : "false");
    RecordProperty("max_rss_kib", std::to_string(r.max_rss_kib));
    RecordProperty("terminal_bytes", std::to_string(r.out.size() + r.err.size()));
    return r;
  }

  // The failure each path reports: a failed refresh of the host token drops it without a word,
  // and the credentials step fails with the external configuration's error (the service URL
  // alone names no credential); the authenticator's failure is the request's.
  static void ExpectReported(TokenPath path, const ProcessResult& r) {
    if (path == TokenPath::kHostTokenRefresh) {
      EXPECT_EQ(r.err.rfind(kCredentialsFailure, 0), 0u) << r.err.substr(0, 4000);
      EXPECT_TRUE(r.err.ends_with(kNoApiKey)) << r.err.substr(0, 4000);
    } else {
      EXPECT_EQ(r.err.rfind(kServiceRequestFailure, 0), 0u) << r.err.substr(0, 4000);
    }
  }

  void ExpectConfigUnchanged() const {
    const std::string after = home_.ReadConfig();
    EXPECT_TRUE(after == config_before_) << "config.json is now:\n" << after.substr(0, 4000);
  }

  HostHome home_;
  TestServer service_;
  std::string config_before_;
};

struct AnswerRow {
  std::string name;
  std::function<Answerer()> make;
  // On the identity-service authenticator's path, a piece of the error beyond the heading; may be
  // empty.
  std::string err_holds;
  // The answer never comes: the run sets the token clients' limit to kSilenceLimit.
  bool silent = false;
};

class HostileTokenService : public TokenServiceRun,
                            public ::testing::WithParamInterface<std::tuple<AnswerRow, PathRow>> {};

TEST_P(HostileTokenService, EndsWithAnErrorInBoundedMemoryAndLeavesTheHostConfiguration) {
  const auto& [answer, path] = GetParam();
  net::ScriptedServer tokens(AfterTheRequest(answer.make()));
  EnvList extra_env;
  if (answer.silent) {
    extra_env.push_back({kTokenTimeoutVariable, std::to_string(kSilenceLimit.count())});
  }
  ProcessResult r = Run(path.path, tokens.url(), extra_env);

  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  EXPECT_LT(r.max_rss_kib, kPeakMemoryKiB) << "peak memory in KiB";
  EXPECT_LT(r.out.size() + r.err.size(), kMostOnTerminal);
  ExpectReported(path.path, r);
  if (path.path == TokenPath::kIamApiKey && !answer.err_holds.empty()) {
    EXPECT_NE(r.err.find(answer.err_holds), std::string::npos) << r.err.substr(0, 4000);
  }
  ExpectConfigUnchanged();

  const std::vector<RecordedRequest> asked = tokens.requests();
  ASSERT_EQ(asked.size(), 1u) << "the token service is asked once";
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].path, "/identity/token");
  EXPECT_EQ(service_.request_count(), 0u) << "no request goes out without a token";
}

// The bound of token answers, named in the error of every answer past it.
const char kPastTheBound[] =
    "the answer body is larger than 1048576 bytes, the most this program accepts; the exchange "
    "was stopped";

const AnswerRow kHostileAnswers[] = {
    {"GzipBomb", GzipBomb, kPastTheBound},
    {"HugeToken", HugeToken, kPastTheBound},
    {"HugeError", HugeError, kPastTheBound},
    {"Silence", Silence, "Client.Timeout exceeded", /*silent=*/true},
};

INSTANTIATE_TEST_SUITE_P(Answers, HostileTokenService,
                         ::testing::Combine(::testing::ValuesIn(kHostileAnswers),
                                            ::testing::ValuesIn(kPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<AnswerRow, PathRow>>& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

class TokenReplies : public TokenServiceRun, public ::testing::WithParamInterface<PathRow> {};

// A token that would end the Authorization header early and add one of its own is refused
// before anything is stored or sent.
TEST_P(TokenReplies, AnAccessTokenHoldingCrLfIsRefused) {
  const TokenPath path = GetParam().path;
  const std::string reply = TokenReply("abc\r\nX-Injected: 1");
  net::ScriptedServer tokens(AfterTheRequest(
      [&reply](net::Connection& c) { c.Send(net::Answer(200, "OK", reply, kJsonHeaders)); }));
  ProcessResult r = Run(path, tokens.url());

  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  ExpectReported(path, r);
  ExpectConfigUnchanged();
  EXPECT_EQ(tokens.requests().size(), 1u);
  EXPECT_EQ(service_.request_count(), 0u);
}

// The same set-up with an honest token service: the token it gives reaches the service, so the
// refusals above come from the answers and not from the set-up.
TEST_P(TokenReplies, AWellFormedTokenIsSentToTheService) {
  const TokenPath path = GetParam().path;
  const std::string token = IdentityToken(NowSeconds() + 3600, "new");
  const std::string reply = TokenReply(token);
  net::ScriptedServer tokens(AfterTheRequest(
      [&reply](net::Connection& c) { c.Send(net::Answer(200, "OK", reply, kJsonHeaders)); }));
  ProcessResult r = Run(path, tokens.url());

  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(
      r.out,
      "...\n" + KeyValueTable({{"blocks", "1"}, {"query", "5"}, {"read", "100"}, {"write", "50"}}));
  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(service_.last().Header("Authorization").value_or(""), "Bearer " + token);
  if (path == TokenPath::kHostTokenRefresh) {
    nlohmann::json stored = nlohmann::json::parse(home_.ReadConfig(), nullptr, false);
    EXPECT_EQ(stored.value("IAMToken", ""), "Bearer " + token) << home_.ReadConfig();
  } else {
    ExpectConfigUnchanged();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TokenReplies, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathRow>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace test_support::e2e
