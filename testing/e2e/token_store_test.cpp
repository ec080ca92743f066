// What the plug-in keeps of the host's tokens when a refresh brings none, and what reaches a trace
// destination of a service that answers with terminal control sequences.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

// A signed-in host user whose identity token expired a minute ago (so the command refreshes it
// first), a loopback identity service and a loopback service for the capacity command. The
// service URL alone gives the external configuration no authenticator: the host token is used.
class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
    service_handling_ = service_.SetHandler(
        [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
    HostConfig config;
    config.iam_token = "Bearer " + IdentityToken(NowSeconds() - 60, "old");
    config.iam_refresh_token = "rt-secret-1";
    config.iam_endpoint = identity_.url();
    home_.WriteConfig(config);
    config_before_ = home_.ReadConfig();
  }

  ProcessResult Run() {
    ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, {{"PELORIN_URL", service_.url()}});
    RecordRun(r);
    return r;
  }

  HostHome home_;
  TestServer identity_;
  TestServer service_;
  std::string config_before_;
  test_support::HandlerScope service_handling_;
};

// A refresh answered 200 without an access token fails, which drops the host token without a
// word: the command fails with the external configuration's error (the service URL alone names
// no credential), and config.json stays byte for byte as it was, so that the user's login is
// kept.
TEST_F(TokenStore, ARefreshWithoutAnAccessTokenFailsAndLeavesTheStoredTokens) {
  const char* const replies[] = {
      R"({})",
      R"({"access_token":""})",
      R"({"access_token":"  "})",
      R"({"access_token":"","refresh_token":"","token_type":"Bearer","expiration":0})",
      R"({"refresh_token":"rt-2","token_type":"Bearer"})",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    identity_.Enqueue(CannedResponse::Json(200, reply));
    const size_t asked_before = identity_.request_count();
    ProcessResult r = Run();
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(kCredentialsFailure, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(kNoApiKey)) << r.err;
    EXPECT_EQ(r.err.find("rt-secret-1"), std::string::npos) << r.err;
    EXPECT_TRUE(home_.ReadConfig() == config_before_) << "config.json is now:\n"
                                                      << home_.ReadConfig();
    EXPECT_EQ(identity_.request_count(), asked_before + 1);
    EXPECT_EQ(service_.request_count(), 0u) << "no request goes out without a token";
  }
}

// A refresh with an access token but no refresh token stores the new access token and keeps the
// stored refresh token.
TEST_F(TokenStore, ARefreshWithoutARefreshTokenKeepsTheStoredOne) {
  const std::string token = IdentityToken(NowSeconds() + 3600, "new");
  for (const std::string& reply :
       {R"({"access_token":")" + token + R"(","token_type":"Bearer"})",
        R"({"access_token":")" + token + R"(","refresh_token":"","token_type":"Bearer"})"}) {
    SCOPED_TRACE(reply);
    HostConfig config;
    config.iam_token = "Bearer " + IdentityToken(NowSeconds() - 60, "old");
    config.iam_refresh_token = "rt-secret-1";
    config.iam_endpoint = identity_.url();
    home_.WriteConfig(config);
    identity_.Enqueue(CannedResponse::Json(200, reply));
    ProcessResult r = Run();
    EXPECT_EQ(r.exit_status, 0) << Describe(r);
    EXPECT_EQ(service_.last().Header("Authorization").value_or(""), "Bearer " + token);
    nlohmann::json stored = nlohmann::json::parse(home_.ReadConfig(), nullptr, false);
    EXPECT_EQ(stored.value("IAMToken", ""), "Bearer " + token) << home_.ReadConfig();
    EXPECT_EQ(stored.value("IAMRefreshToken", ""), "rt-secret-1") << home_.ReadConfig();
  }
}

// The control sequences a hostile service sends: a window title and a screen clear.
constexpr char kHostile[] = "\x1b]0;PWNED\x07\x1b[2J";
constexpr char kHostileShown[] = "\\x1b]0;PWNED\\x07\\x1b[2J";

// The first raw control byte of the text (a C0 byte other than tab and line feed, a carriage
// return not before a line feed, DEL), or npos.
size_t FirstRawControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7f) return i;
  }
  return std::string_view::npos;
}

struct DestinationRow {
  std::string name;
  std::string trace;  // the trace setting; "<file>" for a file in the home folder
};

class TraceDestination : public ::testing::TestWithParam<DestinationRow> {};

// Every trace destination shows the service's control bytes in their visible form: a file, read
// later with cat or less, as much as standard error.
TEST_P(TraceDestination, HoldsNoRawControlByteOfTheService) {
  ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
  HostHome home;
  TestServer service;
  auto service_handling = service.SetHandler([](const RecordedRequest&) {
    CannedResponse answer = CannedResponse::Json(200, CapacityAnswer() + "\n" + kHostile);
    answer.headers.push_back({"Server", std::string("note ") + kHostile});
    return answer;
  });
  const std::string file = home.File("trace.log");
  const bool to_file = GetParam().trace == "<file>";
  ProcessResult r = RunPlugin(home, {"classic", "capacity"},
                              {{"PELORIN_URL", service.url()},
                               {"PELORIN_AUTH_TYPE", "noAuth"},
                               {"HALCYR_TRACE", to_file ? file : GetParam().trace}});
  RecordRun(r);
  ASSERT_EQ(service.request_count(), 1u) << Describe(r);
  const std::string trace = to_file ? ReadFile(file) : r.err;
  ASSERT_NE(trace.find("Response:\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(std::string("Server: note ") + kHostileShown), std::string::npos) << trace;
  EXPECT_NE(trace.find(std::string("\n") + kHostileShown), std::string::npos) << trace;
  const size_t raw = FirstRawControl(trace);
  EXPECT_EQ(raw, std::string::npos) << "raw control byte at " << raw << " of\n" << trace;
  EXPECT_EQ(FirstRawControl(r.out), std::string::npos) << r.out;
  EXPECT_EQ(FirstRawControl(r.err), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Settings, TraceDestination,
                         ::testing::Values(DestinationRow{"File", "<file>"},
                                           DestinationRow{"DevStderr", "/dev/stderr"},
                                           DestinationRow{"StandardError", "true"}),
                         [](const ::testing::TestParamInfo<DestinationRow>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace test_support::e2e
