/*
 * Checks the simple authenticators on their own, without a configuration source or a transport.
 * The tests follow one through its life: refused or accepted by its New function, writing its
 * header on a request, and masking its secrets until it is destroyed. The shared error helpers are
 * tested for their exact texts, since those are what users see.
 */
#include "core/authenticator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/authorization.h"
#include "platform/redact/redact.h"

namespace core {
namespace {

using platform::http::FindHeaders;

// Each row has one problem that must win. In the first, the user is empty and the password is
// wrapped in quotes: the missing Username is reported, because presence is checked before
// characters. The last two put the bad character at the start of one field and at the end of the
// other.
TEST(BasicAuthenticatorTest, ValidationOrder) {
  struct Row {
    const char* user;
    const char* password;
    const char* error;
  } rows[] = {
      {"", "\"bad\"", "The Username property is required but was not specified."},
      {"u", "", "The Password property is required but was not specified."},
      {"{u", "p",
       "The Username property is invalid. Please remove any surrounding {, }, or \" "
       "characters."},
      {"u", "p\"",
       "The Password property is invalid. Please remove any surrounding {, }, or \" "
       "characters."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    auto made = NewBasicAuthenticator(row.user, row.password);
    EXPECT_EQ(made.value, nullptr);
    EXPECT_EQ(made.error.Message(), row.error);
  }
}

TEST(BasicAuthenticatorTest, SetsBasicAuthorization) {
  auto made = NewBasicAuthenticator("user", "pass");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value->AuthenticationType(), "basic");
  platform::http::Request req;
  // The old value sits under a lower-case name, so the test fails if the replacement compares
  // names by case: FindHeaders would then have two values to return.
  req.headers = {{"authorization", "old"}, {"Accept", "x"}};
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means success.
  ASSERT_FALSE(made.value->Authenticate(req));
  EXPECT_EQ(FindHeaders(req.headers, "Authorization"),
            std::vector<std::string>{"Basic dXNlcjpwYXNz"});
}

TEST(BearerTokenAuthenticatorTest, OneAuthorizationValue) {
  auto made = NewBearerTokenAuthenticator("abc");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value->AuthenticationType(), "bearerToken");
  platform::http::Request req;
  // Two values stand under the name beforehand; both must go, not just the first one found.
  req.headers = {{"Authorization", "Basic x"}, {"Authorization", "Other"}};
  ASSERT_FALSE(made.value->Authenticate(req));
  EXPECT_EQ(FindHeaders(req.headers, "Authorization"), std::vector<std::string>{"Bearer abc"});
  EXPECT_EQ(NewBearerTokenAuthenticator("").error.Message(),
            "The BearerToken property is required but was not specified.");
}

TEST(FromMapTest, MissingMapAndProperties) {
  // A null map and an empty map are different failures: null is reported as such, while the empty
  // map at the end gets as far as validation and fails on its first required property.
  EXPECT_EQ(newBasicAuthenticatorFromMap(nullptr).error.Message(),
            "The 'properties' map cannot be nil.");
  EXPECT_EQ(newBearerTokenAuthenticatorFromMap(nullptr).error.Message(),
            "The 'properties' map cannot be nil.");
  // One map serves both schemes: each function picks its own keys and ignores the rest.
  ServiceProperties props{{"USERNAME", "u"}, {"PASSWORD", "p"}, {"BEARER_TOKEN", "t"}};
  auto basic = newBasicAuthenticatorFromMap(&props);
  ASSERT_TRUE(basic.ok());
  EXPECT_EQ(basic.value->Username, "u");
  auto bearer = newBearerTokenAuthenticatorFromMap(&props);
  ASSERT_TRUE(bearer.ok());
  EXPECT_EQ(bearer.value->BearerToken, "t");
  ServiceProperties empty;
  EXPECT_EQ(newBasicAuthenticatorFromMap(&empty).error.Message(),
            "The Username property is required but was not specified.");
}

TEST(NoAuthAuthenticatorTest, LeavesRequestAlone) {
  auto a = NewNoAuthAuthenticator();
  platform::http::Request req;
  EXPECT_FALSE(a->Validate());
  EXPECT_FALSE(a->Authenticate(req));
  // The request starts without headers, so an empty list afterwards shows that nothing was added.
  EXPECT_TRUE(req.headers.empty());
  EXPECT_EQ(a->AuthenticationType(), "noAuth");
}

TEST(AuthenticationErrorTest, TextIsTheInnerText) {
  auto response = std::make_shared<DetailedResponse>();
  response->StatusCode = 400;
  // The "%s" shows that the text is not run through printf formatting on its way into the outer
  // error or the payload.
  auto err = NewAuthenticationError(response, platform::error::Error("bad %s apikey"));
  EXPECT_EQ(err.Message(), "bad %s apikey");
  auto payload = err.Payload<AuthenticationError>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Response->StatusCode, 400);
  EXPECT_EQ(payload->Err.Message(), "bad %s apikey");
}

TEST(SharedMessagesTest, Exclusive) {
  EXPECT_EQ(ExclusivePropertiesError("ApiKey", "RefreshToken").Message(),
            "Exactly one of ApiKey or RefreshToken must be specified.");
}

// The credentials of each authenticator are masked in every text while it lives (in the forms a
// form, a query or JSON writes them, and the encoded basic credentials), and shown again once it
// goes; the user name is no secret.
TEST(AuthenticatorSecretsTest, HeldWhileTheAuthenticatorLives) {
  struct Row {
    std::string name;
    // A function rather than a ready object, so that each authenticator is built in its own turn
    // and the loop holds the only pointer to it.
    std::function<std::shared_ptr<Authenticator>()> make;
    std::vector<std::string> secrets;
    std::vector<std::string> shown;
  };
  // A secret is listed in each form it may be written in: the basic password as it is, with "+"
  // for spaces as a form writes it, and with "%20" as a query may; the bearer token also with its
  // quotes escaped as in JSON.
  const std::vector<Row> rows = {
      {"basic",
       [] { return NewBasicAuthenticator("user-held-1", "held basic/pw 1").value; },
       {"held basic/pw 1", "held+basic%2Fpw+1", "held%20basic%2Fpw%201",
        platform::http::EncodedBasicCredentials("user-held-1", "held basic/pw 1")},
       {"user-held-1"}},
      {"bearer",
       [] { return NewBearerTokenAuthenticator("bearer-held-\"token\"-1").value; },
       {"bearer-held-\"token\"-1", R"(bearer-held-\"token\"-1)"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<Authenticator> auth = row.make();
    ASSERT_NE(auth, nullptr);
    for (const std::string& secret : row.secrets) {
      // The text around the secret must survive, which shows that the mask covers the secret
      // exactly and not the whole line.
      EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "at " + secret + "."),
                "at [REDACTED].")
          << secret;
    }
    for (const std::string& text : row.shown)
      EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, text), text);
    // This drops the last reference, so the authenticator's secrets_ is destroyed and lets go of
    // what it held. Were another copy of the pointer alive, the loop below would still see masked
    // text.
    auth.reset();
    for (const std::string& secret : row.secrets) {
      EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "at " + secret + "."),
                "at " + secret + ".")
          << secret;
    }
  }
}

}  // namespace
}  // namespace core
