// What reaches the terminal and the trace when a command holds secrets that no pattern knows,
// when an answer or a file is huge, and when the trace goes to a pipe: no secret, a bounded
// amount, the service's own words whole, and no hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/file_kinds.h"
#include "testing/gunzip.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

// A run that should end in about a second; one still going after this long hangs.
constexpr std::chrono::seconds kHangsAfter{20};

// Each secret of these tests holds this mark in every piece between its special characters, so
// that no piece of one may show.
const char kMark[] = "Qv7";

void ExpectNoMark(const ProcessResult& r) {
  EXPECT_EQ(r.out.find(kMark), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find(kMark), std::string::npos) << Describe(r);
}

// The failure report holds the heading: at the start of standard error, or after the trace.
void ExpectReport(const ProcessResult& r, const std::string& heading, const std::string& trace) {
  const bool at_start = r.err.rfind(heading, 0) == 0;
  if (trace == "true") {
    EXPECT_TRUE(at_start || r.err.find("\n" + heading) != std::string::npos) << Describe(r);
  } else {
    EXPECT_TRUE(at_start) << Describe(r);
  }
}

void ExpectNowhere(const ProcessResult& r, const std::string& text) {
  EXPECT_EQ(r.out.find(text), std::string::npos) << "'" << text << "' in\n" << Describe(r);
  EXPECT_EQ(r.err.find(text), std::string::npos) << "'" << text << "' in\n" << Describe(r);
}

class Outputs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build"; }

  ProcessResult Run(const EnvList& extra, std::vector<std::string> args = {"classic", "capacity"},
                    std::chrono::seconds kill_after = std::chrono::seconds(60)) {
    // A later entry replaces an earlier one of the same name.
    EnvList env = {{"PELORIN_URL", service_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}};
    env.insert(env.end(), extra.begin(), extra.end());
    ProcessResult r = RunPlugin({std::move(args), home_.Env(env), home_.home(), "", kill_after});
    // Tests that run twice, without and with trace, record each run under its setting.
    const auto trace = std::find_if(extra.begin(), extra.end(), [](const auto& e) {
      return e.first == "HALCYR_TRACE" && (e.second == "true" || e.second == "false");
    });
    RecordRun(r, trace == extra.end() ? "" : "trace_" + trace->second + "_");
    return r;
  }

  HostHome home_;
  TestServer service_;
};

const char* const kTraceSettings[] = {"false", "true"};

// ---------------------------------------------------------------------------------------------
// A proxy setting without a scheme whose password holds characters that end a URL's parts.

struct ProxyPassword {
  std::string name;
  std::string password;  // each piece holds kMark
};

class ProxyWithoutScheme : public Outputs, public ::testing::WithParamInterface<ProxyPassword> {};

TEST_P(ProxyWithoutScheme, ShowsNoPartOfItsPassword) {
  const std::string proxy = "pu:" + GetParam().password + "@127.0.0.1:99999";
  for (const char* trace : kTraceSettings) {
    SCOPED_TRACE(std::string("trace ") + trace);
    ProcessResult r = Run({{"http_proxy", proxy}, {"HALCYR_TRACE", trace}});
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    ExpectReport(r, kServiceRequestFailure, trace);
    ExpectNoMark(r);
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Passwords, ProxyWithoutScheme,
                         ::testing::Values(ProxyPassword{"Plain", "SEQv7CRET"},
                                           ProxyPassword{"Blank", "SEQv7 CRQv7ET"},
                                           ProxyPassword{"Hash", "SEQv7#CRQv7ET"},
                                           ProxyPassword{"Question", "SEQv7?CRQv7ET"},
                                           ProxyPassword{"Slash", "SEQv7/CRQv7ET"},
                                           ProxyPassword{"Quote", "SEQv7\"CRQv7ET"},
                                           ProxyPassword{"BlankAndHash", "SEQv7 CRQv7#ET"}),
                         [](const ::testing::TestParamInfo<ProxyPassword>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// A token service that answers the API-key exchange with 400 and a plain-text body quoting the
// whole request: the form with the API key and the client credentials' Authorization header.

TEST_F(Outputs, TokenServiceEchoingTheRequestShowsNoCredential) {
  net::ScriptedServer tokens([](net::Connection& c) {
    // A reader adds to the record it is given: one fresh record for each request.
    for (RecordedRequest request; c.ReadRequest(&request); request = {}) {
      std::string echo = request.method + " " + request.target + " " + request.version + "\n";
      for (const auto& [name, value] : request.headers) echo += name + ": " + value + "\n";
      echo += "\n" + request.body + "\n";
      c.Send(net::Answer(400, "Bad Request", echo, {{"Content-Type", "text/plain"}}));
    }
  });
  const EnvList env = {{"PELORIN_AUTH_TYPE", "iam"},
                       {"PELORIN_APIKEY", "apikey-Qv7-1"},
                       {"PELORIN_AUTH_URL", tokens.url()},
                       {"PELORIN_CLIENT_ID", "client-1"},
                       {"PELORIN_CLIENT_SECRET", "csecret-Qv7-1"}};
  for (const char* trace : kTraceSettings) {
    SCOPED_TRACE(std::string("trace ") + trace);
    EnvList with_trace = env;
    with_trace.emplace_back("HALCYR_TRACE", trace);
    ProcessResult r = Run(with_trace);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    ExpectReport(r, kServiceRequestFailure, trace);
    // The service's own words are shown.
    EXPECT_NE(r.err.find("POST /identity/token"), std::string::npos) << Describe(r);
    ExpectNoMark(r);

    const std::vector<RecordedRequest> asked = tokens.requests();
    ASSERT_FALSE(asked.empty());
    // The set-up is the one in question: the request held both secrets.
    EXPECT_NE(asked.back().body.find("apikey-Qv7-1"), std::string::npos) << asked.back().body;
    const std::string authorization = asked.back().Header("Authorization").value_or("");
    ASSERT_EQ(authorization.rfind("Basic ", 0), 0u) << authorization;
    ExpectNowhere(r, authorization.substr(std::string("Basic ").size()));
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// A service URL whose password holds a character that ends the authority for a URL parser. The
// command may fail or reach the service, as the URL reads; no piece of the password is shown.

struct UrlPassword {
  std::string name;
  std::string separator;  // between "paQv7" and "ssSECRET"
};

class UrlPasswordWithSeparator : public Outputs,
                                 public ::testing::WithParamInterface<UrlPassword> {};

TEST_P(UrlPasswordWithSeparator, ShowsNoPartOfIt) {
  auto service_handling = service_.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
  const std::string host = service_.url().substr(std::string("http://").size());
  const std::string password = "paQv7" + GetParam().separator + "ssSECRET";
  const std::string url = "http://user:" + password + "@" + host + "/";
  for (const char* trace : kTraceSettings) {
    SCOPED_TRACE(std::string("trace ") + trace);
    ProcessResult r = Run({{"PELORIN_URL", url}, {"HALCYR_TRACE", trace}});
    EXPECT_FALSE(r.killed_for_time) << Describe(r);
    ExpectNowhere(r, "ssSECRET");
    ExpectNowhere(r, "paQv7" + GetParam().separator + "ss");
    ExpectNoMark(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Separators, UrlPasswordWithSeparator,
                         ::testing::Values(UrlPassword{"Slash", "/"}, UrlPassword{"Question", "?"},
                                           UrlPassword{"Hash", "#"}, UrlPassword{"Blank", " "},
                                           UrlPassword{"Quote", "\""}),
                         [](const ::testing::TestParamInfo<UrlPassword>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// The request dump of a compressed body shows its text.

TEST_F(Outputs, TraceShowsTheCompressedBodyAsText) {
  auto service_handling = service_.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
  ProcessResult r =
      Run({{"HALCYR_TRACE", "true"}}, {"classic", "capacity-update", "--blocks", "15"});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.out, "...\n" + CapacityTable());
  EXPECT_NE(r.err.find("PUT /_api/v2/user/capacity/throughput HTTP/1.1"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(R"({"blocks":15})"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\\x1f\\x8b"), std::string::npos) << "gzip bytes in the dump:\n" << r.err;
  EXPECT_EQ(r.err.find("\x1f\x8b"), std::string::npos) << "gzip bytes in the dump";

  // The wire still carries the body compressed: the dump is of the text before compression.
  ASSERT_EQ(service_.request_count(), 1u);
  const RecordedRequest sent = service_.last();
  EXPECT_EQ(sent.Header("Content-Encoding").value_or(""), "gzip");
  EXPECT_NE(Unpacked(sent.body).find(R"({"blocks":15})"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Huge texts on the failure paths reach the terminal cut.

TEST_F(Outputs, AHugeNumberInTheHostConfigurationIsReportedBounded) {
  const size_t kThirtyMiB = size_t{30} << 20;
  ASSERT_NO_FATAL_FAILURE(WritePaddedFile(home_.config_file(),
                                          PaddedText{R"({"AsyncTimeout":)", "1", "}", kThirtyMiB}));
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_status, 2) << Describe(r).substr(0, 4000);
  EXPECT_LT(r.out.size() + r.err.size(), kMostOnTerminal);
  EXPECT_EQ(r.err.rfind("configuration error: ", 0), 0u) << r.err.substr(0, 4000);
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(Outputs, AHugeReasonInAnErrorTableIsCut) {
  service_.Enqueue(CannedResponse::Json(
      400, R"({"error":"bad_request","reason":")" + std::string(7u << 20, 'r') + "\"}"));
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_LT(r.err.size(), kMostOnTerminal);
  EXPECT_EQ(r.err.rfind("FAILED\n\n\n", 0), 0u) << r.err.substr(0, 4000);
  EXPECT_NE(r.err.find("bad_request"), std::string::npos) << r.err.substr(0, 4000);
}

// ---------------------------------------------------------------------------------------------
// Secrets inside a service's error answer, on the table path and on the text path.

struct ErrorSecretRow {
  std::string name;
  CannedResponse answer;
  std::string heading;  // how standard error begins
  std::string shown;    // a piece that must be shown, masked
};

class SecretsInErrorAnswers : public Outputs,
                              public ::testing::WithParamInterface<ErrorSecretRow> {};

TEST_P(SecretsInErrorAnswers, AreMasked) {
  const ErrorSecretRow& row = GetParam();
  service_.Enqueue(row.answer);
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_EQ(r.err.rfind(row.heading, 0), 0u) << Describe(r);
  EXPECT_NE(r.err.find("bad_request"), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find(row.shown), std::string::npos) << Describe(r);
  ExpectNowhere(r, "pw-secret");
  ExpectNowhere(r, "pw-member-secret");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SecretsInErrorAnswers,
    ::testing::Values(
        ErrorSecretRow{
            "JsonTable",
            CannedResponse::Json(400, R"({"error":"bad_request",)"
                                      R"("reason":"see https://user-1:pw-secret@example.test/",)"
                                      R"("password":"pw-member-secret"})"),
            "FAILED\n\n\n", "https://user-1:xxxxx@example.test/"},
        ErrorSecretRow{
            "PlainText",
            CannedResponse::Text(502,
                                 "bad_request: see https://user-1:pw-secret@example.test/"
                                 R"( {"password":"pw-member-secret"})"),
            kServiceRequestFailure, "https://user-1:xxxxx@example.test/"}),
    [](const ::testing::TestParamInfo<ErrorSecretRow>& info) { return info.param.name; });

// The service's words that merely name a secret field are shown whole.
TEST_F(Outputs, APlainTextNamingAPasswordFieldIsShownWhole) {
  service_.Enqueue(CannedResponse::Text(502, R"(field "password": must be set)"));
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_EQ(r.err, std::string(kServiceRequestFailure) + "field \"password\": must be set\n\n");
}

// ---------------------------------------------------------------------------------------------
// A trace destination that is a named pipe.

class TraceToAPipe : public Outputs {
 protected:
  void SetUp() override {
    Outputs::SetUp();
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << fifo_;
    // More trace than a pipe holds: the answer dump alone fills its 64 KiB.
    const std::string padding(256 * 1024, 'p');
    const std::string answer = R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,)"
                               R"("write":50}},"target":{"throughput":{"blocks":1,"query":5,)"
                               R"("read":100,"write":50}},"padding":")" +
                               padding + "\"}";
    service_handling_ = service_.SetHandler(
        [answer](const RecordedRequest&) { return CannedResponse::Json(200, answer); });
  }
  const std::string fifo_ = home_.File("trace.fifo");
  test_support::HandlerScope service_handling_;
};

TEST_F(TraceToAPipe, WithoutAReaderWarnsAndTracesToStandardError) {
  ProcessResult r = Run({{"HALCYR_TRACE", fifo_}}, {"classic", "capacity"}, kHangsAfter);
  ASSERT_FALSE(r.killed_for_time) << "the command hung on the pipe\n"
                                  << Describe(r).substr(0, 4000);
  EXPECT_EQ(r.exit_status, 0) << Describe(r).substr(0, 4000);
  EXPECT_EQ(r.out, "...\n" + CapacityTable());
  const std::string warning = "An error occurred when creating log file '" + fifo_ + "':\n";
  EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err.substr(0, 4000);
  EXPECT_NE(r.err.find("Request:\n"), std::string::npos) << r.err.substr(0, 4000);
  EXPECT_NE(r.err.find("Response:\n"), std::string::npos) << r.err.substr(0, 4000);
}

TEST_F(TraceToAPipe, WithAReaderGetsTheTrace) {
  // Open for reading and writing, so that the reader never sees the end of the pipe while the
  // plug-in has not yet opened it or has closed it again.
  const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << fifo_;
  std::atomic<bool> done{false};
  std::string trace;
  std::thread reader([&] {
    char buf[65536];
    for (bool last = false; !last;) {
      last = done.load();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) trace.append(buf, n);
    }
  });
  ProcessResult r = Run({{"HALCYR_TRACE", fifo_}}, {"classic", "capacity"}, kHangsAfter);
  done = true;
  reader.join();
  ::close(fd);
  EXPECT_FALSE(r.killed_for_time) << "the command hung on the pipe";
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
  EXPECT_NE(trace.find("Request:\n"), std::string::npos) << trace.substr(0, 4000);
  EXPECT_NE(trace.find("GET /_api/v2/user/capacity/throughput HTTP/1.1"), std::string::npos)
      << trace.substr(0, 4000);
  EXPECT_NE(trace.find("Response:\n"), std::string::npos) << trace.substr(0, 4000);
}

// ---------------------------------------------------------------------------------------------
// A credentials file that gives nothing: the service's environment variables are used, without a
// word about the file.

struct QuietFileRow {
  std::string name;
  bool unreadable;  // a file that the user may not read; else the path as given
  std::string path;
};

class CredentialsFileThatGivesNothing : public Outputs,
                                        public ::testing::WithParamInterface<QuietFileRow> {};

TEST_P(CredentialsFileThatGivesNothing, IsPassedOverSilently) {
  const QuietFileRow& row = GetParam();
  std::string path = row.path;
  if (row.unreadable) {
    if (::geteuid() == 0) GTEST_SKIP() << "every file is readable for root";
    path = home_.File("creds.env");
    WriteFile(path, "PELORIN_AUTH_TYPE=noAuth\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  }
  auto service_handling = service_.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
  ProcessResult r = Run({{"ZOLTRI_CREDENTIALS_FILE", path}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
  EXPECT_EQ(service_.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, CredentialsFileThatGivesNothing,
                         ::testing::Values(QuietFileRow{"DevNull", false, "/dev/null"},
                                           QuietFileRow{"Unreadable", true, ""}),
                         [](const ::testing::TestParamInfo<QuietFileRow>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace test_support::e2e
