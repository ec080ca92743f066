// Certificate checks against a service with a self-signed certificate: on by default, off when
// the host says so, unless the service's own configuration decides.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace test_support::e2e
