// Construction of the client from options and from the external configuration, and its settings.
#include "pelorin-client/pelorinv1/pelorin_v1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/authenticator.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "testing/test_server.h"

namespace pelorin_client::pelorinv1 {
namespace {

// Builds clients through both construction functions and checks the returned value and error, what
// is written back into the caller's options, and the settings of the finished client. The
// configuration tests share a fixture that points the sources at a temporary credentials file, so
// a test writes that file first and constructs afterwards. The tests from plain options leave the
// environment alone. No operation is called here, so the URLs are just stored and read back.
constexpr const char* kInvalidUrl =
    "The URL property is invalid. Please remove any surrounding {, }, or \" characters.";

// An environment in which the external configuration finds only what a test writes.
class ExternalConfigTest : public ::testing::Test {
 protected:
  // The machine running the tests may hold settings under the same names, so they are removed
  // before an empty credentials file is put in place. A test that writes nothing more therefore
  // gets the unconfigured case.
  void SetUp() override {
    env_.ClearProxies();
    env_.Set("HOME", home_.path());
    // Cloud Foundry passes service credentials in this variable; an inherited value could
    // configure the service behind the test's back.
    env_.Unset("VCAP_SERVICES");
    // Just the listed names are removed. A test that depends on the absence of another property
    // has to add it here.
    for (const char* name :
         {"PELORIN_URL", "PELORIN_AUTH_TYPE", "PELORIN_APIKEY", "PELORIN_DISABLE_SSL",
          "PELORIN_ENABLE_GZIP", "PELORIN_USERNAME", "PELORIN_PASSWORD", "PELORIN_BEARER_TOKEN",
          "PELORIN_ENABLE_RETRIES"}) {
      env_.Unset(name);
    }
    credentials_ = home_.File("zoltri-credentials.env");
    test_support::WriteFile(credentials_, "");
    env_.Set("ZOLTRI_CREDENTIALS_FILE", credentials_);
  }

  // Declared before env_, so it is constructed first and destroyed last: the directory outlives
  // the object that was given its path.
  test_support::ScopedTempDir home_;
  test_support::ScopedEnv env_;
  std::string credentials_;
};

// The service name is filled in before the failure, so the caller's options are changed even
// though no client comes back.
TEST_F(ExternalConfigTest, NothingConfigured) {
  PelorinV1Options options;
  auto client = NewPelorinV1UsingExternalConfig(&options);
  EXPECT_EQ(client.value, nullptr);
  EXPECT_EQ(client.error.Message(), "Authentication information was not properly configured.");
  EXPECT_EQ(options.ServiceName, "pelorin");
  EXPECT_EQ(options.Authenticator, nullptr);
}

// A new client starts with compression on; the property turns it off, which shows that the
// configured settings are applied over the defaults.
TEST_F(ExternalConfigTest, ConfiguredUrlAndAuthenticator) {
  test_support::WriteFile(credentials_,
                          "PELORIN_AUTH_TYPE=noAuth\nPELORIN_URL=http://127.0.0.1:1/x\n"
                          "PELORIN_ENABLE_GZIP=false\n");
  PelorinV1Options options;
  auto client = NewPelorinV1UsingExternalConfig(&options);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  EXPECT_EQ(client.value->GetServiceURL(), "http://127.0.0.1:1/x");
  EXPECT_FALSE(client.value->GetEnableGzipCompression());
  ASSERT_NE(options.Authenticator, nullptr);
  EXPECT_EQ(options.Authenticator->AuthenticationType(), "noAuth");
  EXPECT_EQ(options.ServiceName, "pelorin");
}

// The configured type is in lower case while the authenticator reports it in capitals, so the two
// texts must not be compared directly.
TEST_F(ExternalConfigTest, SessionLoginComesFromTheDatabaseFactory) {
  test_support::WriteFile(credentials_,
                          "PELORIN_AUTH_TYPE=couchdb_session\nPELORIN_USERNAME=u\n"
                          "PELORIN_PASSWORD=p\nPELORIN_URL=http://127.0.0.1:1\n");
  PelorinV1Options options;
  auto client = NewPelorinV1UsingExternalConfig(&options);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  ASSERT_NE(options.Authenticator, nullptr);
  EXPECT_EQ(options.Authenticator->AuthenticationType(), "COUCHDB_SESSION");
}

// The service name picks the property prefix: "other" reads OTHER_URL. The file asks for basic
// authentication without a user name or password, and construction must still succeed because an
// authenticator is already given.
TEST_F(ExternalConfigTest, OptionsUrlWinsAndOptionsStayAsGiven) {
  test_support::WriteFile(credentials_,
                          "OTHER_AUTH_TYPE=basic\nOTHER_URL=http://127.0.0.1:1/conf\n");
  PelorinV1Options options;
  options.ServiceName = "other";
  options.URL = "http://127.0.0.1:2/mine";
  auto mine = core::NewNoAuthAuthenticator();
  options.Authenticator = mine;
  auto client = NewPelorinV1UsingExternalConfig(&options);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  EXPECT_EQ(client.value->GetServiceURL(), "http://127.0.0.1:2/mine");
  EXPECT_EQ(options.ServiceName, "other");
  // Compares the pointers: the very object passed in must still be there, not an equal one.
  EXPECT_EQ(options.Authenticator, mine);
}

// The quotation marks stay part of the configured value and make the URL invalid. Here value is
// set although error is too, so callers have to look at the error and not just test the pointer.
TEST_F(ExternalConfigTest, QuotedConfiguredUrlGivesTheClientAndTheError) {
  test_support::WriteFile(credentials_,
                          "PELORIN_AUTH_TYPE=noAuth\nPELORIN_URL=\"http://127.0.0.1:1\"\n");
  PelorinV1Options options;
  options.URL = "http://127.0.0.1:2";
  auto client = NewPelorinV1UsingExternalConfig(&options);
  EXPECT_EQ(client.error.Message(), kInvalidUrl);
  ASSERT_NE(client.value, nullptr);
  // The options' URL of the first step stays: the last step is skipped.
  EXPECT_EQ(client.value->GetServiceURL(), "http://127.0.0.1:2");
}

// Every step of the construction takes the one snapshot it is given: the authenticator and the
// service settings come from it although the file is gone by then.
TEST_F(ExternalConfigTest, ConstructionUsesTheSnapshotGiven) {
  test_support::WriteFile(credentials_,
                          "PELORIN_AUTH_TYPE=couchdb_session\nPELORIN_USERNAME=u\n"
                          "PELORIN_PASSWORD=p\nPELORIN_URL=http://127.0.0.1:1/snap\n"
                          "PELORIN_ENABLE_GZIP=false\n");
  // The snapshot has to be taken before the file is removed in the next step.
  const core::ExternalConfig config = core::ExternalConfig::Read();
  ASSERT_EQ(std::remove(credentials_.c_str()), 0);
  PelorinV1Options options;
  auto client = NewPelorinV1UsingExternalConfig(&options, config);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  ASSERT_NE(options.Authenticator, nullptr);
  EXPECT_EQ(options.Authenticator->AuthenticationType(), "COUCHDB_SESSION");
  EXPECT_EQ(client.value->GetServiceURL(), "http://127.0.0.1:1/snap");
  EXPECT_FALSE(client.value->GetEnableGzipCompression());
  // Read now, the sources hold nothing.
  PelorinV1Options fresh;
  // The failure of this fresh read proves that the file was the one source of the settings above.
  EXPECT_EQ(NewPelorinV1UsingExternalConfig(&fresh).error.Message(),
            "Authentication information was not properly configured.");
}

TEST(NewPelorinV1, FromOptions) {
  PelorinV1Options options;
  options.Authenticator = core::NewNoAuthAuthenticator();
  auto client = NewPelorinV1(options);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  EXPECT_EQ(client.value->GetServiceURL(), FallbackServiceURL);
  EXPECT_EQ(std::string(FallbackServiceURL), "http://localhost:5984");
  EXPECT_TRUE(client.value->GetEnableGzipCompression());

  options.URL = "{http://127.0.0.1:5984}";
  auto bad = NewPelorinV1(options);
  EXPECT_EQ(bad.value, nullptr);
  EXPECT_EQ(bad.error.Message(), kInvalidUrl);

  // An absent authenticator is refused with the same message as in the configuration path.
  PelorinV1Options none;
  auto unauthenticated = NewPelorinV1(none);
  EXPECT_EQ(unauthenticated.value, nullptr);
  EXPECT_EQ(unauthenticated.error.Message(),
            "Authentication information was not properly configured.");
}

// The setters are called on the clone and the original is read again, which would show a change if
// both held one options object.
TEST(NewPelorinV1, CloneHasItsOwnOptions) {
  PelorinV1Options options;
  options.Authenticator = core::NewNoAuthAuthenticator();
  options.URL = "http://127.0.0.1:1";
  auto client = NewPelorinV1(options).value;
  ASSERT_NE(client, nullptr);
  auto headers = std::make_shared<core::HeaderMap>();
  client->SetDefaultHeaders(headers);
  auto clone = Clone(client);
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->SetServiceURL("http://127.0.0.1:2").ok());
  clone->SetEnableGzipCompression(false);
  EXPECT_EQ(client->GetServiceURL(), "http://127.0.0.1:1");
  EXPECT_TRUE(client->GetEnableGzipCompression());
  EXPECT_EQ(clone->GetServiceURL(), "http://127.0.0.1:2");
  // The default-header map is shared.
  EXPECT_EQ(clone->Service->DefaultHeaders, client->Service->DefaultHeaders);
  EXPECT_EQ(Clone(nullptr), nullptr);
}

TEST(NewPelorinV1, RetrySettings) {
  PelorinV1Options options;
  options.Authenticator = core::NewNoAuthAuthenticator();
  auto client = NewPelorinV1(options).value;
  ASSERT_NE(client, nullptr);
  // A null retrying client is how the disabled state shows, before EnableRetries and again after
  // DisableRetries.
  EXPECT_EQ(client->Service->getRetryingHTTPClient(), nullptr);
  client->EnableRetries(2, std::chrono::seconds(5));
  auto retrying = client->Service->getRetryingHTTPClient();
  ASSERT_NE(retrying, nullptr);
  EXPECT_EQ(retrying->RetryMax, 2);
  EXPECT_EQ(retrying->RetryWaitMax, std::chrono::seconds(5));
  // Zeros select the defaults of 4 retries and 30 seconds; they neither mean "no retries" nor keep
  // the 2 and 5 seconds set before.
  client->EnableRetries(0, core::Duration(0));
  EXPECT_EQ(client->Service->getRetryingHTTPClient()->RetryMax, 4);
  EXPECT_EQ(client->Service->getRetryingHTTPClient()->RetryWaitMax, std::chrono::seconds(30));
  client->DisableRetries();
  EXPECT_EQ(client->Service->getRetryingHTTPClient(), nullptr);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
