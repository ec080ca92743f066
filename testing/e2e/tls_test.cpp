// Certificate checks against a service with a self-signed certificate: on by default, off when
// the host says so, unless the service's own configuration decides.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

const char kCertificateHeading[] =
    "FAILED\nError processing the response received, most likely an error response:\n"
    "The connection failed because the SSL certificate is not valid. To use a self-signed "
    "certificate, disable verification of the server's SSL certificate by invoking the "
    "DisableSSLVerification() function on your service instance and/or use the "
    "DisableSSLVerification option of the authenticator.\n";

struct TlsCase {
  std::string name;
  bool host_ssl_disabled;
  EnvList env;
  bool reaches_service;
};

class CertificateChecks : public ::testing::TestWithParam<TlsCase> {
 protected:
  CertificateChecks()
      : service_(
            [](net::Connection& c) {
              RecordedRequest req;
              while (c.ReadRequest(&req)) {
                c.Send(net::Answer(200, "OK", R"({"throughput":{"query":1,"read":2,"write":3}})",
                                   {{"Content-Type", "application/json"}}));
              }
            },
            net::MakeSelfSignedCertificate()) {}

  HostHome home_;
  net::ScriptedServer service_;
};

TEST_P(CertificateChecks, FollowTheHostAndTheServiceConfiguration) {
  const TlsCase& c = GetParam();
  HostConfig config;
  config.ssl_disabled = c.host_ssl_disabled;
  home_.WriteConfig(config);
  EnvList env = {{"PELORIN_URL", service_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}};
  env.insert(env.end(), c.env.begin(), c.env.end());
  ProcessResult r = RunPlugin(home_, {"classic", "throughput", "--output", "json"}, env);
  if (c.reaches_service) {
    EXPECT_TRUE(Printed(r, "{\n  \"query\": 1,\n  \"read\": 2,\n  \"write\": 3\n}\n", ""));
    EXPECT_EQ(service_.requests().size(), 1u);
  } else {
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    const std::string heading = kCertificateHeading;
    EXPECT_EQ(r.err.substr(0, heading.size()), heading) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
    EXPECT_EQ(service_.requests().size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SelfSigned, CertificateChecks,
    ::testing::Values(
        TlsCase{"ChecksOnByDefault", false, {}, false},
        TlsCase{"HostSwitchesChecksOff", true, {}, true},
        // A DISABLE_SSL entry of the service, whatever its value, overrides the host.
        TlsCase{"ServiceKeepsChecksOn", true, {{"PELORIN_DISABLE_SSL", "false"}}, false},
        TlsCase{"ServiceSwitchesChecksOff", false, {{"PELORIN_DISABLE_SSL", "true"}}, true}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

// A service that takes the connection and never answers the TLS hello: the command fails once the
// handshake's limit has passed (shortened here from its 10 s), with retries off after one attempt,
// with retries on after the attempt and its one retry.
TEST(TlsHandshake, AServiceThatNeverAnswersTheHelloFailsAtTheLimit) {
  net::ScriptedServer silent([](net::Connection& c) { c.Sleep(std::chrono::minutes(5)); });
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port());
  const std::string failure =
      "FAILED\nError processing the response received, most likely an error "
      "response:\nGet \"" +
      url + kCapacityPath + "\": net/http: TLS handshake timeout\n\n";
  struct Row {
    const char* name;
    EnvList retries;
    int attempts;
  };
  const Row rows[] = {
      {"retries off", {}, 1},
      {"one retry", {{"PELORIN_ENABLE_RETRIES", "true"}, {"PELORIN_MAX_RETRIES", "1"}}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = silent.connection_count();
    HostHome home;
    EnvList env = {{"PELORIN_URL", url},
                   {"PELORIN_AUTH_TYPE", "noAuth"},
                   {"PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS", "300"}};
    env.insert(env.end(), row.retries.begin(), row.retries.end());
    ProcessResult r = RunPlugin(home, {"classic", "capacity"}, env);
    RecordRun(r, row.name);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, "...\n") << Describe(r);
    EXPECT_EQ(r.err, failure) << Describe(r);
    EXPECT_EQ(silent.connection_count() - before, row.attempts);
  }
}

}  // namespace
}  // namespace test_support::e2e
