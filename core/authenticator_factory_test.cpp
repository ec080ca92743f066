/*
 * Runs the factory from configuration text to finished authenticator. Each test sets up a
 * credentials file or environment variables through the fixture, then looks up "factory-test",
 * whose keys start with FACTORY_TEST_. The checks cover which scheme is chosen, which fields are
 * filled, and how a service without settings differs from one with wrong settings.
 */
#include "core/authenticator_factory.h"

#include <gtest/gtest.h>

#include "core/iam_authenticator.h"
#include "core/krellix_authenticator.h"
#include "testing/credentials_file_test.h"

namespace core {
namespace {

// The credentials file is written for the service "factory-test".
using AuthenticatorFactoryTest = test_support::CredentialsFileTest;

TEST_F(AuthenticatorFactoryTest, ChoosesTheSchemeByAuthType) {
  struct Row {
    std::string lines;
    std::string type;  // empty when an error is expected
    std::string message;
  };
  // The rows cover spellings of AUTH_TYPE in other case, a missing and an empty type (both IAM), a
  // required property left out for several schemes, and types the factory refuses. The expected
  // type is the constant's spelling, so BASIC and Basic both give "basic".
  const Row rows[] = {
      {"FACTORY_TEST_AUTH_TYPE=BASIC\nFACTORY_TEST_USERNAME=u\nFACTORY_TEST_PASSWORD=p\n", "basic",
       ""},
      {"FACTORY_TEST_AUTH_TYPE=Basic\nFACTORY_TEST_USERNAME=u\nFACTORY_TEST_PASSWORD=p\n", "basic",
       ""},
      {"FACTORY_TEST_AUTH_TYPE=basic\nFACTORY_TEST_USERNAME=u\n", "",
       "The Password property is required but was not specified."},
      {"FACTORY_TEST_AUTH_TYPE=Bearertoken\nFACTORY_TEST_BEARER_TOKEN=abc\n", "bearerToken", ""},
      {"FACTORY_TEST_APIKEY=k\n", "iam", ""},
      {"FACTORY_TEST_AUTH_TYPE=\nFACTORY_TEST_APIKEY=k\n", "iam", ""},
      {"FACTORY_TEST_URL=https://db\n", "",
       "The ApiKey property is required but was not specified."},
      {"FACTORY_TEST_AUTH_TYPE=KRLX\nFACTORY_TEST_AUTH_URL=http://k\nFACTORY_TEST_USERNAME=u\n"
       "FACTORY_TEST_APIKEY=k\n",
       "krlx", ""},
      {"FACTORY_TEST_AUTH_TYPE=krlx\nFACTORY_TEST_AUTH_URL=http://k\nFACTORY_TEST_USERNAME=u\n", "",
       "Exactly one of APIKey or Password must be specified."},
      {"FACTORY_TEST_AUTH_TYPE=noAuth\n", "noAuth", ""},
      {"FACTORY_TEST_AUTH_TYPE=COUCHDB_SESSION\nFACTORY_TEST_USERNAME=u\n"
       "FACTORY_TEST_PASSWORD=p\n",
       "", "Unrecognized authentication type: COUCHDB_SESSION"},
      {"FACTORY_TEST_AUTH_TYPE=Magic\n", "", "Unrecognized authentication type: Magic"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    // Each row writes its own lines before the lookup, which reads the configuration anew on every
    // call.
    Credentials(row.lines);
    auto got = GetAuthenticatorFromEnvironment("factory-test");
    if (row.type.empty()) {
      EXPECT_EQ(got.value, nullptr);
      EXPECT_EQ(got.error.Message(), row.message);
    } else {
      ASSERT_TRUE(got.ok()) << got.error.Message();
      // ok() alone would not do: a service without properties also gives ok() with a null pointer,
      // and the next line dereferences it.
      ASSERT_NE(got.value, nullptr);
      EXPECT_EQ(got.value->AuthenticationType(), row.type);
    }
  }
}

TEST_F(AuthenticatorFactoryTest, FillsTheTokenAuthenticatorsFromTheirProperties) {
  // The key holds equals signs of its own, so only the first one on a line may split name from
  // value. AUTH_TYPE is left out, which makes this the IAM case.
  Credentials(
      "FACTORY_TEST_APIKEY=key=with=equals\nFACTORY_TEST_AUTH_URL=http://iam\n"
      "FACTORY_TEST_CLIENT_ID=id\nFACTORY_TEST_CLIENT_SECRET=secret\nFACTORY_TEST_SCOPE=s1 s2\n"
      "FACTORY_TEST_AUTH_DISABLE_SSL=True\n");
  auto got = GetAuthenticatorFromEnvironment("factory-test");
  ASSERT_TRUE(got.ok()) << got.error.Message();
  // The factory returns the base class; the cast reaches the fields and also proves which scheme
  // was chosen.
  auto iam = std::dynamic_pointer_cast<IamAuthenticator>(got.value);
  ASSERT_NE(iam, nullptr);
  EXPECT_EQ(iam->ApiKey, "key=with=equals");
  EXPECT_EQ(iam->URL, "http://iam");
  EXPECT_EQ(iam->ClientId, "id");
  EXPECT_EQ(iam->ClientSecret, "secret");
  EXPECT_EQ(iam->Scope, "s1 s2");
  EXPECT_TRUE(iam->DisableSSLVerification);

  // The flag is "yes" here and "True" above: only the latter switches certificate checks off, so a
  // value that is not understood leaves them on.
  Credentials(
      "FACTORY_TEST_AUTH_TYPE=krlx\nFACTORY_TEST_AUTH_URL=http://k\nFACTORY_TEST_USERNAME=u\n"
      "FACTORY_TEST_PASSWORD=p\nFACTORY_TEST_AUTH_DISABLE_SSL=yes\n");
  got = GetAuthenticatorFromEnvironment("factory-test");
  ASSERT_TRUE(got.ok()) << got.error.Message();
  auto krlx = std::dynamic_pointer_cast<KrellixAuthenticator>(got.value);
  ASSERT_NE(krlx, nullptr);
  EXPECT_EQ(krlx->URL, "http://k");
  EXPECT_EQ(krlx->Username, "u");
  EXPECT_EQ(krlx->Password, "p");
  EXPECT_FALSE(krlx->DisableSSLVerification);
}

TEST_F(AuthenticatorFactoryTest, NoPropertiesIsNoAuthenticatorAndNoError) {
  // The file has settings, but for another service: they must not leak into this one, and their
  // presence is no error.
  Credentials("OTHER_SERVICE_APIKEY=k\n");
  auto got = GetAuthenticatorFromEnvironment("factory-test");
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value, nullptr);

  // An empty service name gives a null pointer as well, but with an error, unlike a name that
  // merely has no properties.
  auto unnamed = GetAuthenticatorFromEnvironment("");
  EXPECT_EQ(unnamed.value, nullptr);
  EXPECT_EQ(unnamed.error.Message(), "serviceName was not specified");
}

TEST_F(AuthenticatorFactoryTest, ReadsTheEnvironmentWhenNoFileNamesTheService) {
  // The path names a file this test does not write, so the type can come only from the environment
  // variable. Its value "noauth" still has to match "noAuth".
  env_.Set("ZOLTRI_CREDENTIALS_FILE", dir_.File("missing.env"));
  env_.Set("FACTORY_TEST_AUTH_TYPE", "noauth");
  auto got = GetAuthenticatorFromEnvironment("factory-test");
  ASSERT_TRUE(got.ok()) << got.error.Message();
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->AuthenticationType(), "noAuth");
}

}  // namespace
}  // namespace core
