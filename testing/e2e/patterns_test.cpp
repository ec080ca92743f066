// What the plug-in shows of an error answer whose reason holds words that the pattern rules look
// for: a URL's user information ends at its authority's own '@', a scheme may be followed by one
// to three slashes, and Basic and Bearer values are masked only where they read as credentials.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

// A reason of an error answer and how the error table shows it.
struct PatternReason {
  std::string name;
  std::string reason;  // as written inside the answer's JSON string
  std::string shown;
};

class PatternReasons : public ::testing::TestWithParam<PatternReason> {
 protected:
  HostHome home_;
  TestServer service_;
};

TEST_P(PatternReasons, AreShownWholeButForTheirCredentials) {
  const PatternReason& c = GetParam();
  service_.Enqueue(
      CannedResponse::Json(400, R"({"error":"bad_request","reason":")" + c.reason + R"("})"));
  ProcessResult r = RunPlugin(home_, {"classic", "capacity"},
                              {{"PELORIN_URL", service_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  RecordRun(r);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err, "FAILED\n\n\n" + KeyValueTable({{"error", "bad_request"}, {"reason", c.shown}}))
      << Describe(r);
  EXPECT_EQ(service_.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PatternReasons,
    ::testing::Values(
        PatternReason{"PasswordBeforeTheAuthoritysOwnAtSign",
                      "login to http://user:pw@db.example.com/x failed; mail ops@example.com",
                      "login to http://user:xxxxx@db.example.com/x failed; mail ops@example.com"},
        PatternReason{
            "UserNameAloneThenAnEMail",
            "replicate from http://admin@db.example.com:5984/src failed; write to ops@example.com",
            "replicate from http://admin@db.example.com:5984/src failed; write to ops@example.com"},
        PatternReason{"QuotedURLBeforeAnEMail",
                      R"(Get \"http://user:pw@db.example.com/x\" failed; mail ops@example.com)",
                      R"(Get "http://user:xxxxx@db.example.com/x" failed; mail ops@example.com)"},
        PatternReason{"MissingBearerToken", "Missing Bearer token.", "Missing Bearer token."},
        PatternReason{"ABasicProcess", "This is a basic 2-step process",
                      "This is a basic 2-step process"},
        PatternReason{"BasicV2", "basic v2 of the interface", "basic v2 of the interface"},
        PatternReason{"BasicAuthOrLogin", "use Basic auth/login", "use Basic auth/login"},
        PatternReason{"OneSlashAndAShortPassword",
                      R"(Get \"http:/u:pw1@127.0.0.1:5984/db\": refused)",
                      R"(Get "http:/u:xxxxx@127.0.0.1:5984/db": refused)"},
        PatternReason{"ThreeSlashesAndAShortPassword", "from http:///u:pw1@example.test/db",
                      "from http:///u:xxxxx@example.test/db"},
        PatternReason{"BasicCredentials", "you sent Basic dXNlcjpwYXNz.",
                      "you sent Basic [REDACTED]."},
        PatternReason{"BearerCredentials", "you sent Bearer t0ken-value-1, again",
                      "you sent Bearer [REDACTED], again"}),
    [](const ::testing::TestParamInfo<PatternReason>& info) { return info.param.name; });

// The service URL written with one or three slashes and a password too short to be held: the
// transport's error text names the URL with its password masked.
TEST(PatternServiceURL, OneOrThreeSlashesAndAShortPasswordAreMasked) {
  const std::string address = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  for (const std::string slashes : {"/", "///"}) {
    SCOPED_TRACE(slashes);
    HostHome home;
    ProcessResult r = RunPlugin(
        home, {"classic", "capacity"},
        {{"PELORIN_URL", "http:" + slashes + "u:pw1@" + address}, {"PELORIN_AUTH_TYPE", "noAuth"}});
    RecordRun(r, slashes.size() == 1 ? "one" : "three");
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.err.find("pw1"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("u:xxxxx@" + address), std::string::npos) << Describe(r);
  }
}

// A Bearer token shorter than a held secret, quoted back by the service in its refusal: with trace
// off and on, no byte of it is shown, in the error table nor in the dumps.
TEST(PatternBearerToken, AShortTokenQuotedBackIsMasked) {
  for (const char* trace : {"false", "true"}) {
    SCOPED_TRACE(trace);
    HostHome home;
    TestServer service;
    service.Enqueue(CannedResponse::Json(
        401, R"({"error":"unauthorized","reason":"rejected Authorization: Bearer abc123"})"));
    ProcessResult r = RunPlugin({{"classic", "capacity"},
                                 home.Env({{"PELORIN_URL", service.url()},
                                           {"PELORIN_AUTH_TYPE", "bearerToken"},
                                           {"PELORIN_BEARER_TOKEN", "abc123"},
                                           {"HALCYR_TRACE", trace}}),
                                 home.home(),
                                 ""});
    RecordRun(r, trace);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    ASSERT_EQ(service.request_count(), 1u);
    EXPECT_EQ(service.last().Header("Authorization"), "Bearer abc123");
    EXPECT_EQ(r.out.find("abc123"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.err.find("abc123"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("rejected Authorization: Bearer [REDACTED]"), std::string::npos)
        << Describe(r);
    if (std::string(trace) == "true") {
      EXPECT_NE(r.err.find("Authorization: [REDACTED]"), std::string::npos) << Describe(r);
    }
  }
}

}  // namespace
}  // namespace test_support::e2e
