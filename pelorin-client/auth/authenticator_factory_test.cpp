/*
 * Runs the database client's authenticator factory against credentials written for each case. The
 * service name "db-auth" corresponds to the prefix DB_AUTH_ in those lines. The cases cover the
 * choice of type, the certificate setting as it reaches the login client, and the results for a
 * service without properties and for an empty name.
 */
#include "pelorin-client/auth/authenticator_factory.h"

#include <gtest/gtest.h>

#include "pelorin-client/auth/couchdb_session_authenticator.h"
#include "testing/credentials_file_test.h"
#include "testing/test_server.h"

namespace pelorin_client::auth {
namespace {

using DatabaseAuthenticatorFactoryTest = test_support::CredentialsFileTest;

TEST_F(DatabaseAuthenticatorFactoryTest, SessionSchemeAndFallBackToTheCore) {
  struct Row {
    std::string lines;
    std::string type;  // empty when an error is expected
    std::string message;
  };
  // The type is matched in either letter case but not by a part of it: "session" is refused by the
  // core. An API key without AUTH_TYPE gives "iam", also from the core.
  const Row rows[] = {
      {"DB_AUTH_AUTH_TYPE=couchdb_session\nDB_AUTH_USERNAME=u\nDB_AUTH_PASSWORD=p\n",
       "COUCHDB_SESSION", ""},
      {"DB_AUTH_AUTH_TYPE=COUCHDB_SESSION\nDB_AUTH_USERNAME=u\nDB_AUTH_PASSWORD=p\n",
       "COUCHDB_SESSION", ""},
      {"DB_AUTH_AUTH_TYPE=COUCHDB_SESSION\nDB_AUTH_USERNAME=u\n", "",
       "The Password property is required but was not specified."},
      {"DB_AUTH_AUTH_TYPE=iam\nDB_AUTH_APIKEY=k\n", "iam", ""},
      {"DB_AUTH_APIKEY=k\n", "iam", ""},
      {"DB_AUTH_AUTH_TYPE=basic\nDB_AUTH_USERNAME=u\nDB_AUTH_PASSWORD=p\n", "basic", ""},
      {"DB_AUTH_AUTH_TYPE=session\n", "", "Unrecognized authentication type: session"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    Credentials(row.lines);
    auto got = GetAuthenticatorFromEnvironment("db-auth");
    if (row.type.empty()) {
      EXPECT_EQ(got.value, nullptr);
      EXPECT_EQ(got.error.Message(), row.message);
    } else {
      ASSERT_TRUE(got.ok()) << got.error.Message();
      ASSERT_NE(got.value, nullptr);
      EXPECT_EQ(got.value->AuthenticationType(), row.type);
    }
  }
}

// Of the values tried, only "true" and "1" switch the checks off. "yes" and an empty value leave
// them on.
TEST_F(DatabaseAuthenticatorFactoryTest, DisableSslSwitchesOffTheLoginsCertificateChecks) {
  test_support::TestServer server;
  // Keeps proxy variables of the surrounding environment from diverting the login away from the
  // local test server.
  env_.ClearProxies();
  for (const char* value : {"true", "1", "yes", ""}) {
    SCOPED_TRACE(value);
    Credentials(std::string("DB_AUTH_AUTH_TYPE=COUCHDB_SESSION\nDB_AUTH_USERNAME=u\n"
                            "DB_AUTH_PASSWORD=p\nDB_AUTH_DISABLE_SSL=") +
                value + "\n");
    auto got = GetAuthenticatorFromEnvironment("db-auth");
    ASSERT_TRUE(got.ok()) << got.error.Message();
    // The factory returns the base type, while the user name, password and client are reachable
    // only through the derived one.
    auto session = std::dynamic_pointer_cast<CouchDbSessionAuthenticator>(got.value);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->Username, "u");
    EXPECT_EQ(session->Password, "p");
    // The setting shows in the client the first login makes.
    test_support::CannedResponse reply = test_support::CannedResponse::Json(200, "{}");
    // The far expiry gives the login a session that is still valid. The login takes the cookie
    // from this header, so the body can be an empty object.
    reply.headers.push_back({"Set-Cookie", "AuthSession=v; Expires=Wed, 21 Oct 2099 07:28:00 GMT"});
    server.Enqueue(reply);
    platform::http::Request request;
    request.url = server.url() + "/db";
    // An Error converts to true when it holds a failure. Client() is nullptr until a login has
    // made one, so this call must come before the options are read.
    ASSERT_FALSE(session->Authenticate(request));
    const bool disabled = std::string(value) == "true" || std::string(value) == "1";
    EXPECT_EQ(session->Client()->options().verify_tls, !disabled);
  }
}

TEST_F(DatabaseAuthenticatorFactoryTest, NoPropertiesAndNoName) {
  Credentials("SOMETHING_ELSE_URL=x\n");
  auto got = GetAuthenticatorFromEnvironment("db-auth");
  EXPECT_TRUE(got.ok());
  // Finding no properties is a success with a null pointer, so a caller must test the value as
  // well as ok(). An empty service name is an error instead.
  EXPECT_EQ(got.value, nullptr);
  auto unnamed = GetAuthenticatorFromEnvironment("");
  EXPECT_EQ(unnamed.value, nullptr);
  EXPECT_EQ(unnamed.error.Message(), "serviceName was not specified");
}

}  // namespace
}  // namespace pelorin_client::auth
