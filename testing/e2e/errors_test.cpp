// What the user sees when the service answers with an error, answers something unreadable, or
// cannot be reached.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

class ErrorAnswers : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::string& url) {
    std::vector<std::string> full = {"classic"};
    full.insert(full.end(), args.begin(), args.end());
    return RunPlugin(home_, full, {{"PELORIN_URL", url}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  }
  ProcessResult Run(std::vector<std::string> args) { return Run(std::move(args), service_.url()); }

  HostHome home_;
  TestServer service_;
};

struct ErrorCase {
  std::string name;
  std::vector<std::string> args;
  CannedResponse answer;
  std::string expected_out;
  std::string expected_err;
};

class ErrorReports : public ErrorAnswers, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReports, GoToStandardErrorWithExitStatusOne) {
  const ErrorCase& c = GetParam();
  service_.Enqueue(c.answer);
  ProcessResult r = Run(c.args);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, c.expected_out);
  EXPECT_EQ(r.err, c.expected_err);
  EXPECT_EQ(service_.request_count(), 1u);
}

const char kNotFoundBody[] = R"({"error":"not_found","reason":"Database does not exist."})";

std::string NotFoundTable() {
  return KeyValueTable({{"error", "not_found"}, {"reason", "Database does not exist."}});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ErrorReports,
    ::testing::Values(
        // A JSON error body: the failure report with an empty message, then the body as a
        // table, whatever format and query were asked for.
        ErrorCase{"JsonBodyTable",
                  {"capacity"},
                  CannedResponse::Json(404, kNotFoundBody),
                  "...\n",
                  "FAILED\n\n\n" + NotFoundTable()},
        ErrorCase{"JsonBodyIgnoresFormatAndQuery",
                  {"capacity", "--output", "json", "-j", "current"},
                  CannedResponse::Json(404, kNotFoundBody),
                  "",
                  "FAILED\n\n\n" + NotFoundTable()},
        ErrorCase{"JsonBodyYaml",
                  {"events-config", "--output", "yaml"},
                  CannedResponse::Json(404, kNotFoundBody),
                  "",
                  "FAILED\n\n\n" + NotFoundTable()},
        ErrorCase{"JsonBodyQuiet",
                  {"throughput", "-q"},
                  CannedResponse::Json(404, kNotFoundBody),
                  "",
                  "\n" + NotFoundTable()},
        // An answer that is JSON but not the command's model is shown as its body.
        ErrorCase{"UndecodableModel",
                  {"capacity", "--output", "json"},
                  CannedResponse::Json(200, R"({"current":"oops"})"),
                  "",
                  "FAILED\n\n\n" + KeyValueTable({{"current", "oops"}})},
        // Members named url in any letter case are never shown in a table.
        ErrorCase{"UrlMembersHidden",
                  {"capacity", "-q"},
                  CannedResponse::Json(400, R"({"URL":"http://x","error":"bad","url":"y"})"),
                  "",
                  "\n" + KeyValueTable({{"error", "bad"}})},
        // A body without anything to show: the table step's message goes to standard output.
        ErrorCase{"OnlyUrlMember",
                  {"capacity", "-q"},
                  CannedResponse::Json(400, R"({"url":"http://x"})"),
                  "Nothing to show.\n",
                  "\n"},
        // Bodies that cannot be read as a JSON object: the raw body under the heading.
        ErrorCase{"TextBody",
                  {"capacity"},
                  CannedResponse::Text(500, "upstream broke"),
                  "...\n",
                  std::string("FAILED\n") + kProcessingHeading + "upstream broke\n\n"},
        ErrorCase{"BrokenJsonBody",
                  {"capacity", "--output", "json"},
                  CannedResponse::Json(502, "not json{"),
                  "",
                  std::string("FAILED\n") + kProcessingHeading + "not json{\n\n"},
        ErrorCase{"JsonArrayBody",
                  {"events-config", "--output", "json"},
                  CannedResponse::Json(400, "[1,2]"),
                  "",
                  std::string("FAILED\n") + kProcessingHeading + "[1,2]\n\n"},
        ErrorCase{"BrokenJsonSuccess",
                  {"throughput", "--output", "json"},
                  CannedResponse::Json(200, "{broken"),
                  "",
                  std::string("FAILED\n") + kProcessingHeading + "{broken\n\n"},
        ErrorCase{"TextBodyQuiet",
                  {"capacity", "-q"},
                  CannedResponse::Text(500, "upstream broke"),
                  "",
                  std::string(kProcessingHeading) + "upstream broke\n"},
        // An empty error body: the status's reason phrase.
        ErrorCase{"EmptyBody",
                  {"capacity-update", "--blocks", "2"},
                  CannedResponse::Text(503, ""),
                  "...\n",
                  std::string("FAILED\n") + kProcessingHeading + "Service Unavailable\n\n"},
        ErrorCase{"EmptyJsonBody",
                  {"events-config-update", "--types", "management", "--output", "json"},
                  CannedResponse::Json(404, ""),
                  "",
                  std::string("FAILED\n") + kProcessingHeading + "Not Found\n\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(ErrorAnswers, ConnectionRefusedReportsTheTransportError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  for (std::string format : {"table", "json"}) {
    SCOPED_TRACE(format);
    ProcessResult r = Run({"capacity", "--output", format}, url);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, format == "table" ? "...\n" : "");
    const std::string heading = std::string("FAILED\n") + kProcessingHeading;
    EXPECT_EQ(r.err.substr(0, heading.size()), heading) << r.err;
    // The transport's text names the address that could not be reached.
    EXPECT_NE(r.err.find(url.substr(7), heading.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
    EXPECT_EQ(r.err.find('\n', heading.size()), r.err.size() - 2) << "one line of error text";
  }
}

TEST_F(ErrorAnswers, DeeplyNestedAnswerIsReportedNotACrash) {
  // Far deeper than any real answer: the plug-in must report it, not exhaust its stack.
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "{\"a\":";
  body += "1" + std::string(100000, '}');
  for (int status : {200, 400}) {
    SCOPED_TRACE(status);
    service_.Enqueue(CannedResponse::Json(status, body));
    ProcessResult r = Run({"capacity"});
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, "...\n");
    // The raw body is the error text: its first 16 KiB, and how much was left out.
    EXPECT_EQ(r.err, std::string("FAILED\n") + kProcessingHeading + body.substr(0, 16384) +
                         "... [" + std::to_string(body.size() - 16384) +
                         " more bytes left out]\n\n");
  }
}

TEST_F(ErrorAnswers, EmulatorRefusesABadBodyWithItsJsonError) {
  Emulator emulator(EmulatorAuth::None());
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = Run({"capacity-update", "--blocks", "0", "--output", "json"}, emulator.url());
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "FAILED\n\n\n" +
                KeyValueTable({{"error", "bad_request"},
                               {"reason", "blocks must be an integer between 1 and 1000000"}}));

  r = Run({"events-config-update", "--types", "data"}, emulator.url());
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_EQ(r.err,
            "FAILED\n\n\n" +
                KeyValueTable({{"error", "bad_request"},
                               {"reason", "\"management\" is a required element of types"}}));
}

}  // namespace
}  // namespace test_support::e2e
