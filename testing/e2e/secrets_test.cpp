// Secrets of the service URL and of the service's answers reach neither the terminal nor the
// trace: a password that does not parse is masked in the failure report, a command's dumps mask
// every URL password, and the basic credentials made of a URL's or a proxy's user information
// stay masked when a peer quotes them.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

// Each secret of these tests holds this mark, so that no piece of one may show.
const char kSecretMark[] = "Zq5";

void ExpectNoSecret(const ProcessResult& r) {
  EXPECT_EQ(r.out.find(kSecretMark), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find(kSecretMark), std::string::npos) << Describe(r);
}

class Secrets : public ::testing::Test {
 protected:
  ProcessResult Run(const std::string& url, const EnvList& extra = {}) {
    EnvList env = {{"PELORIN_URL", url}, {"PELORIN_AUTH_TYPE", "noAuth"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunPlugin(home_, {"classic", "capacity"}, env);
  }

  HostHome home_;
  TestServer service_;
};

struct BadPassword {
  std::string name;
  std::string password;  // holds kSecretMark
  std::string reason;    // what the report gives after the quoted URL
};

class UnparsablePassword : public Secrets, public ::testing::WithParamInterface<BadPassword> {};

// The report quotes the URL with the password masked, the bad escape too; with trace on as well.
TEST_P(UnparsablePassword, IsMaskedInTheFailureReport) {
  const BadPassword& c = GetParam();
  const std::string host = service_.url().substr(std::string("http://").size());
  const std::string url = "http://user-1:" + c.password + "@" + host;
  const std::string report =
      "FAILED\nError processing the response received, most likely an error response:\n"
      "error parsing service URL: parse \"http://user-1:xxxxx@" +
      host + "/_api/v2/user/capacity/throughput\": " + c.reason + "\n\n";
  for (const char* trace : {"false", "true"}) {
    SCOPED_TRACE(trace);
    ProcessResult r = Run(url, {{"HALCYR_TRACE", trace}});
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    ExpectNoSecret(r);
    EXPECT_NE(r.err.find(report), std::string::npos) << Describe(r);
    if (std::string(trace) == "false") {
      EXPECT_EQ(r.err, report);
    }
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, UnparsablePassword,
    ::testing::Values(
        BadPassword{"BadEscape", "pw-Zq5%zz-1", "invalid URL escape \"xxxxx\""},
        BadPassword{"EscapeCutByTheAtSign", "pw-Zq5-1%4", "invalid URL escape \"xxxxx\""},
        BadPassword{"ControlCharacter", "pw-Zq5\x01-1",
                    "net/url: invalid control character in URL"},
        BadPassword{"Delete", "pw-Zq5\x7f-1", "net/url: invalid control character in URL"}),
    [](const ::testing::TestParamInfo<BadPassword>& info) { return info.param.name; });

// With trace on, the dumps of a command show no URL password: neither the service URL's nor one
// in the answer body, plain or written with "\/". A headers map is masked where a replication
// document carries one, in its source or target object; a member of that name elsewhere is the
// user's own and is shown.
TEST_F(Secrets, TraceDumpsShowNoURLPassword) {
  service_.Enqueue(CannedResponse::Json(
      200, R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}},)"
           R"("target":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}},)"
           R"("mirror":"https://user-2:pw-Zq5-answer@example.test/db",)"
           R"("backup":"https:\/\/user-3:pw-Zq5-escaped@example.test\/db",)"
           R"("source":{"headers":{"Authorization":"Basic Zq5aGVhZGVy"}},)"
           R"("headers":{"X-Note":"kept"}})"));
  const std::string host = service_.url().substr(std::string("http://").size());
  ProcessResult r = Run("http://user-1:pw-Zq5-service@" + host, {{"HALCYR_TRACE", "true"}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectNoSecret(r);
  for (const char* shown : {"Request:\n", "GET /_api/v2/user/capacity/throughput HTTP/1.1",
                            "Response:\n", R"("mirror":"https://user-2:xxxxx@example.test/db")",
                            R"("backup":"https:\/\/user-3:xxxxx@example.test\/db")",
                            R"("source":{"headers":{"Authorization":"[REDACTED]"}})",
                            R"("headers":{"X-Note":"kept"})"}) {
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown << " not in\n" << r.err;
  }
  ASSERT_EQ(service_.request_count(), 1u);
}

// A URL's user information that the transport turns into basic credentials: the service URL's
// (with noAuth), the token service URL's, or a proxy's. The peer that gets them, service, token
// service or proxy, answers 400 quoting the credentials header and the user information.
struct QuotedUserInfo {
  std::string name;
  std::string user_password;  // as the peer decodes it; the password holds kSecretMark
  std::string encoded;        // the base64 of user_password, as sent after "Basic "
  // The plug-in's environment, given the peer's "127.0.0.1:port".
  std::function<EnvList(const std::string& peer)> env;
  std::string err;  // standard error, each secret masked
};

class QuotedCredentials : public Secrets, public ::testing::WithParamInterface<QuotedUserInfo> {};

TEST_P(QuotedCredentials, ShowNoPasswordAndNoBasicValue) {
  const QuotedUserInfo& c = GetParam();
  auto service_handling = service_.SetHandler([&c](const RecordedRequest& req) {
    std::optional<std::string> sent = req.Header("Authorization");
    if (!sent) sent = req.Header("Proxy-Authorization");
    const nlohmann::json body = {
        {"error", "bad_request"},
        {"reason", "you sent " + sent.value_or("nothing") + " as " + c.user_password}};
    return CannedResponse::Json(400, body.dump());
  });
  const std::string peer = service_.url().substr(std::string("http://").size());
  ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, c.env(peer));
  RecordRun(r);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  ExpectNoSecret(r);
  EXPECT_EQ(r.err.find(c.encoded), std::string::npos) << Describe(r);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_EQ(r.err, c.err);
  // The peer did get them.
  ASSERT_EQ(service_.request_count(), 1u);
  const RecordedRequest got = service_.last();
  EXPECT_EQ(got.Header("Authorization").value_or(got.Header("Proxy-Authorization").value_or("")),
            "Basic " + c.encoded);
}

std::string QuotedTable(const std::string& user) {
  return "FAILED\n\n\n" +
         KeyValueTable({{"error", "bad_request"},
                        {"reason", "you sent Basic [REDACTED] as " + user + ":[REDACTED]"}});
}

INSTANTIATE_TEST_SUITE_P(
    UserInformation, QuotedCredentials,
    ::testing::Values(
        QuotedUserInfo{"ServiceURL", "uu:pw/Zq5-url-1", "dXU6cHcvWnE1LXVybC0x",
                       [](const std::string& peer) {
                         return EnvList{{"PELORIN_URL", "http://uu:pw%2FZq5-url-1@" + peer + "/"},
                                        {"PELORIN_AUTH_TYPE", "noAuth"}};
                       },
                       QuotedTable("uu")},
        QuotedUserInfo{
            "TokenServiceURL", "au:pw/Zq5-auth-1", "YXU6cHcvWnE1LWF1dGgtMQ==",
            [](const std::string& peer) {
              return EnvList{{"PELORIN_URL", "http://" + peer + "/"},
                             {"PELORIN_AUTH_TYPE", "iam"},
                             {"PELORIN_APIKEY", "key-Zq5-apikey-1"},
                             {"PELORIN_AUTH_URL", "http://au:pw%2FZq5-auth-1@" + peer}};
            },
            "FAILED\nError processing the response received, most likely an error response:\n"
            R"({"error":"bad_request","reason":"you sent Basic [REDACTED] as au:[REDACTED]"})"
            "\n\n"},
        QuotedUserInfo{"Proxy", "puser:pw/Zq5-proxy-1", "cHVzZXI6cHcvWnE1LXByb3h5LTE=",
                       [](const std::string& peer) {
                         return EnvList{{"PELORIN_URL", "http://db.example.test/"},
                                        {"PELORIN_AUTH_TYPE", "noAuth"},
                                        {"http_proxy", "http://puser:pw%2FZq5-proxy-1@" + peer}};
                       },
                       QuotedTable("puser")}),
    [](const ::testing::TestParamInfo<QuotedUserInfo>& info) { return info.param.name; });

}  // namespace
}  // namespace test_support::e2e
