// The request log that the host's trace setting turns on: to standard error or to a file, with
// every secret masked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

const char kPassword[] = "s3cret";
const char kBasicCredential[] = "YWRtaW46czNjcmV0";  // admin:s3cret in base64

// "YYYY/MM/DD HH:MM:SS " at the given position.
bool DateTimeAt(const std::string& text, size_t at) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (at + shape.size() > text.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[at + i];
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) {
      return false;
    }
  }
  return true;
}

// The trace holds the request and the answer dumps, each line of the log starting with the
// local date and time, and no secret.
void ExpectMaskedTrace(const std::string& trace, const std::vector<std::string>& secrets) {
  size_t request = trace.find("Request:\n");
  ASSERT_NE(request, std::string::npos) << trace;
  size_t line_start = trace.rfind('\n', request);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  EXPECT_TRUE(DateTimeAt(trace, line_start)) << trace.substr(line_start, request - line_start);
  EXPECT_NE(trace.find("GET /_api/v2/user/capacity/throughput HTTP/1.1"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Authorization: "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Response:\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("HTTP/1.1 200 OK"), std::string::npos) << trace;
  for (const std::string& secret : secrets) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << "secret '" << secret << "' in\n" << trace;
  }
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator_.started()) << emulator_.start_error(); }

  ProcessResult Run(const EnvList& extra, std::vector<std::string> args = {"classic", "capacity"}) {
    EnvList env = {{"PELORIN_URL", emulator_.url()},
                   {"PELORIN_AUTH_TYPE", "basic"},
                   {"PELORIN_USERNAME", "admin"},
                   {"PELORIN_PASSWORD", kPassword}};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunPlugin({std::move(args), home_.Env(env), home_.home(), ""});
  }

  HostHome home_;
  Emulator emulator_{EmulatorAuth::Basic(std::string("admin:") + kPassword)};
};

TEST_F(Trace, TrueWritesMaskedDumpsToStandardError) {
  for (const char* setting : {"true", "TRUE"}) {
    SCOPED_TRACE(setting);
    ProcessResult r = Run({{"HALCYR_TRACE", setting}});
    EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
    ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
  }
}

TEST_F(Trace, OlderVariableNameCountsWhenTheFirstIsEmpty) {
  ProcessResult r = Run({{"HALCYR_TRACE", ""}, {"QUENLO_TRACE", "true"}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST_F(Trace, ErrorAnswersAreTracedMaskedToo) {
  ProcessResult r = Run({{"HALCYR_TRACE", "true"}, {"PELORIN_PASSWORD", "wrong-pass"}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_NE(r.err.find("HTTP/1.1 401 Unauthorized"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wrong-pass"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("YWRtaW46d3JvbmctcGFzcw"), std::string::npos) << r.err;
}

TEST_F(Trace, HostFileSettingTurnsTracingOn) {
  HostConfig config;
  config.trace = "true";
  home_.WriteConfig(config);
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST_F(Trace, FalseOrEmptyWritesNothing) {
  HostConfig config;
  config.trace = "true";
  home_.WriteConfig(config);
  // The environment wins over the host file.
  ProcessResult r = Run({{"HALCYR_TRACE", "False"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
}

TEST_F(Trace, QuietModeKeepsTheTrace) {
  ProcessResult r = Run({{"HALCYR_TRACE", "true"}}, {"classic", "capacity", "-q"});
  EXPECT_TRUE(Printed(r, CapacityTable()));
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST_F(Trace, FilePathAppendsToAFileOnlyTheUserMayRead) {
  const std::string path = home_.File("trace.log");
  ProcessResult r = Run({{"HALCYR_TRACE", path}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
  EXPECT_EQ(test_support::FileMode(path) & 0777, 0600u);
  std::string first = ReadFile(path);
  ExpectMaskedTrace(first, {kPassword, kBasicCredential});

  r = Run({{"HALCYR_TRACE", path}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  std::string both = ReadFile(path);
  EXPECT_EQ(both.substr(0, first.size()), first) << "the second run appends";
  EXPECT_GT(both.size(), first.size());
}

TEST_F(Trace, UnopenableFileWarnsAndTracesToStandardError) {
  const std::string path = home_.File("no-such-folder/trace.log");
  ProcessResult r = Run({{"HALCYR_TRACE", path}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
  const std::string warning = "An error occurred when creating log file '" + path + "':\n";
  EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Trace, UnopenableFileInQuietModeHasNoWarning) {
  const std::string path = home_.File("no-such-folder/trace.log");
  ProcessResult r = Run({{"HALCYR_TRACE", path}}, {"classic", "capacity", "-q"});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.err.find("An error occurred when creating log file"), std::string::npos) << r.err;
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST(TraceOfHostToken, MasksTheBearerToken) {
  HostHome home;
  const std::string token = IdentityToken(NowSeconds() + 3600);
  HostConfig config;
  config.iam_token = "Bearer " + token;
  config.iam_refresh_token = "rt-secret-1";
  home.WriteConfig(config);
  Emulator emulator(EmulatorAuth::Bearer(token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r =
      RunPlugin({{"classic", "capacity"},
                 home.Env({{"PELORIN_URL", emulator.url()}, {"HALCYR_TRACE", "true"}}),
                 home.home(),
                 ""});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
  ExpectMaskedTrace(r.err, {token, token.substr(token.find('.') + 1), "rt-secret-1"});
}

TEST(TraceOfTokenRefresh, MasksTheRefreshedToken) {
  HostHome home;
  const std::string old_token = IdentityToken(NowSeconds() - 5, "old");
  const std::string new_token = IdentityToken(NowSeconds() + 3600, "new");
  HostConfig config;
  config.iam_token = "Bearer " + old_token;
  config.iam_refresh_token = "rt-secret-1";
  home.WriteConfig(config);
  TestServer identity;
  identity.Enqueue(CannedResponse::Json(
      200, R"({"access_token":")" + new_token +
               R"(","refresh_token":"rt-secret-2","token_type":"Bearer","expiration":)" +
               std::to_string(NowSeconds() + 3600) + "}"));
  Emulator emulator(EmulatorAuth::Bearer(new_token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = RunPlugin({{"classic", "capacity"},
                               home.Env({{"PELORIN_URL", emulator.url()},
                                         {"IAM_ENDPOINT", identity.url()},
                                         {"HALCYR_TRACE", "true"}}),
                               home.home(),
                               ""});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectMaskedTrace(r.err, {new_token, old_token, "rt-secret-1", "rt-secret-2"});
}

}  // namespace
}  // namespace test_support::e2e
