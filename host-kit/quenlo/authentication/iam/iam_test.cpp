/*
 * Runs the identity client against a loopback server that replays queued answers and records the
 * requests it got. A test queues its answers first, then makes the calls, then looks at the result
 * and at the last request. Covered are the exact form bodies and headers, the mapping of error
 * answers to typed errors, the limits on answer size and redirects, and the masking of
 * credentials. Answers are used up in the order they were queued, so the order of the Enqueue
 * calls must match the order of the requests.
 */
#include "host-kit/quenlo/authentication/iam/iam.h"

#include <gtest/gtest.h>

#include "platform/redact/redact.h"
#include "testing/hostile_token_answers.h"
#include "testing/loopback_test.h"

namespace host_kit::quenlo::authentication::iam {
namespace {

using test_support::CannedResponse;
using test_support::TestServer;

class IAMClientTest : public test_support::LoopbackTest {
 protected:
  // Builds a new client at each call, with its own store of secrets. A test that depends on what a
  // client holds across calls must keep one in a variable.
  std::shared_ptr<Interface> Client() {
    return NewClient(DefaultConfig(server_.url()), common::rest::NewClient());
  }
};

TEST(IAMConfigTest, DefaultConfig) {
  Config config = DefaultConfig("https://iam");
  EXPECT_EQ(config.IAMEndpoint, "https://iam");
  EXPECT_EQ(config.TokenEndpoint, "https://iam/identity/token");
  EXPECT_EQ(config.ClientID, "qn");
  EXPECT_EQ(config.ClientSecret, "wj");
  EXPECT_EQ(config.UAAClientID, "cf");
  EXPECT_EQ(config.UAAClientSecret, "");
}

// Covers the plain refresh from end to end: the fields read from the answer first, then the
// request that was sent.
TEST_F(IAMClientTest, RefreshSendsThreeFormFieldsWithBasicClientCredentials) {
  server_.Enqueue(CannedResponse::Json(
      200, R"({"access_token":"A","refresh_token":"R","token_type":"Bearer","scope":"s",)"
           R"("expiration":1700000000,"tazq_user_id":7,"uaa_token":"U"})"));
  auto token = Client()->GetToken(RefreshTokenRequest("old refresh"));
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value.AccessToken, "A");
  EXPECT_EQ(token.value.RefreshToken, "R");
  EXPECT_EQ(token.value.TokenType, "Bearer");
  EXPECT_EQ(token.value.Scope, "s");
  EXPECT_EQ(token.value.Expiry.UnixSeconds(), 1700000000);
  EXPECT_EQ(token.value.TazqUserID, 7);
  EXPECT_EQ(token.value.UAAToken, "U");

  auto request = server_.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/identity/token");
  EXPECT_EQ(request.Header("Authorization"), "Basic cW46d2o=");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  // The space in the refresh token is sent as "+", and response_type is present although the
  // request set none, since GetToken fills in the default.
  EXPECT_EQ(request.body,
            "grant_type=refresh_token&refresh_token=old+refresh&response_type=cloud_iam");
}

TEST_F(IAMClientTest, UAAResponseTypeAddsTheUAAClient) {
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"A","expiration":0})"));
  // The option runs after the grant type and refresh token are set, and asks for both kinds of
  // token; the second one is what brings in the UAA client.
  TokenRequest request =
      RefreshTokenRequest("r", {[](TokenRequest& r) {
                            r.SetResponseType({kResponseTypeIAM, kResponseTypeUAA});
                          }});
  auto token = Client()->GetToken(request);
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value.Expiry.UnixSeconds(), 0) << "expiry at the epoch";
  // The two response types are joined by a comma, encoded as %2C. The UAA secret is empty by
  // default but its key is sent all the same.
  EXPECT_EQ(server_.last().body,
            "grant_type=refresh_token&refresh_token=r&response_type=cloud_iam%2Cuaa"
            "&uaa_client_id=cf&uaa_client_secret=");
}

TEST_F(IAMClientTest, TokenEndpointFallsBackToTheIdentityEndpoint) {
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"A"})"));
  Config config = DefaultConfig(server_.url());
  config.TokenEndpoint = "";
  // The REST client is null here and the request still reaches the server, so NewClient can be
  // called without one.
  auto token = NewClient(config, nullptr)->GetToken(RefreshTokenRequest("r"));
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(server_.last().path, "/identity/token");
}

// The first rows show details preferred over the message and the typed codes. The last three are
// not in the service's error format, by being HTML, by having no errorCode or by having a number
// for it, and keep the generic text with the body.
TEST_F(IAMClientTest, ErrorAnswersMapToTypedErrors) {
  test_support::ExpectErrorTexts(
      server_,
      {
          {400, R"({"errorCode":"QNNIM0408E","errorMessage":"m"})", "m"},
          {400, R"({"errorCode":"QNNIM0408E","errorMessage":"m","errorDetails":"d"})", "d"},
          {401, R"({"errorCode":"QNNIM0407E","errorMessage":"expired"})", "Invalid token: expired"},
          {500, R"({"errorCode":"X","errorMessage":"m"})",
           "Remote server error. Status code: 500, error code: X, message: m"},
          {400,
           R"({"errorCode":"QNNIM0400E","errorMessage":"ignored","requirements":{"code":"C","error":"E"}})",
           "External authentication failed. Error code: C, message: E"},
          {502, "<html>bad gateway</html>",
           "Error response from server. Status code: 502; message: <html>bad gateway</html>"},
          {502, R"({"message":"no code"})",
           R"(Error response from server. Status code: 502; message: {"message":"no code"})"},
          {400, R"({"errorCode":7})",
           R"(Error response from server. Status code: 400; message: {"errorCode":7})"},
      },
      [&] { return Client()->GetToken(RefreshTokenRequest("r")); });
}

TEST_F(IAMClientTest, AnswersPastTheBoundAndLargeErrorAnswersGiveBoundedErrors) {
  namespace hostile = test_support::hostile;
  // The shared oversized answers come first; the two added rows are valid error answers with a
  // huge value, which must still be mapped to their types and cut only in the text.
  std::vector<hostile::HostileAnswer> rows = hostile::OversizedAnswers("access_token");
  rows.push_back({"large error message, 500",
                  hostile::ErrorWithLargeRun(500, R"({"errorCode":"X","errorMessage":")"),
                  "Remote server error. Status code: 500, error code: X, message: " +
                      hostile::ShownRun(hostile::kLargeRun)});
  // The run sits in errorDetails here, so the second source of the description is bounded as well.
  rows.push_back({"large error details, 400",
                  hostile::ErrorWithLargeRun(400, R"({"errorCode":"QNNIM0408E","errorDetails":")"),
                  hostile::ShownRun(hostile::kLargeRun)});
  hostile::ExpectRefusals(server_, rows,
                          [&] { return Client()->GetToken(RefreshTokenRequest("r")); });
  // The other calls read through the same bound.
  hostile::ExpectRefusals(
      server_, {{"discovery, gzip bomb", hostile::GzipBombAnswer(200), hostile::kPastTheBound}},
      [&] { return Client()->GetEndpoint(); });
  // The two-factor call uses Fetch rather than FetchToken, so its limit needs a check of its own.
  hostile::ExpectRefusals(
      server_, {{"two-factor, gzip bomb", hostile::GzipBombAnswer(200), hostile::kPastTheBound}},
      [&] { return Client()->InitiateTazqPhoneFactor(NewTokenRequest("urn:tazq:2fa")); });
}

// Token requests carry the client credentials and a refresh token, an API key or a password:
// they follow no redirect to another origin, and a redirect on the origin is still followed.
TEST_F(IAMClientTest, TokenRequestsFollowNoRedirectToAnotherOrigin) {
  namespace hostile = test_support::hostile;
  hostile::ExpectRedirectsElsewhereRefused(
      server_, [&] { return Client()->GetToken(RefreshTokenRequest("refresh-1")); });
  hostile::ExpectRedirectsElsewhereRefused(
      server_, [&] { return Client()->InitiateTazqPhoneFactor(NewTokenRequest("urn:tazq:2fa")); });
  // The total covers both helper calls above, so it has to be checked before the redirect on the
  // same origin adds requests.
  EXPECT_EQ(server_.request_count(), 4u);

  // A 307 keeps the method and the body, so the second request must carry the same form and the
  // same Authorization header to the new path.
  server_.Enqueue(hostile::RedirectAnswer(307, server_.url() + "/identity/token-2"));
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"A","expiration":0})"));
  auto token = Client()->GetToken(RefreshTokenRequest("refresh-1"));
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value.AccessToken, "A");
  auto last = server_.last();
  EXPECT_EQ(last.path, "/identity/token-2");
  EXPECT_EQ(last.Header("Authorization"), "Basic cW46d2o=");
  EXPECT_EQ(last.body, "grant_type=refresh_token&refresh_token=refresh-1&response_type=cloud_iam");
}

// A service that echoes the request in a plain-text error answer: the refresh token and the
// encoded client credentials are masked in every output while the client lives.
TEST_F(IAMClientTest, CredentialsSentAndTokensReceivedAreMaskedWhileTheClientLives) {
  // The first answer succeeds, so that its tokens are held; the second echoes the credentials of a
  // later request.
  server_.Enqueue(
      CannedResponse::Json(200, R"({"access_token":"access-got-1","refresh_token":"refresh-got-1",)"
                                R"("uaa_token":"uaa-got-1","expiration":0})"));
  server_.Enqueue(CannedResponse::Text(
      400, "bad request: refresh_token=refresh-sent-1, Authorization: Basic cW46d2o= (cW46d2o)"));
  // Kept in a variable because both calls must add to the same store of secrets, and because the
  // test later ends its life itself.
  auto client = Client();
  ASSERT_TRUE(client->GetToken(RefreshTokenRequest("refresh-sent-0")).ok());
  auto failed = client->GetToken(RefreshTokenRequest("refresh-sent-1"));
  ASSERT_FALSE(failed.ok());
  // The masker is applied to the message here, as an output would do. The encoded credentials are
  // covered with and without their trailing "=".
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, failed.error.Message()),
            "Error response from server. Status code: 400; message: bad request: "
            "refresh_token=[REDACTED], Authorization: Basic [REDACTED] ([REDACTED])");
  // One token that was sent and three that were received. The sent one belongs to the first call,
  // which shows that a later call does not displace it.
  const std::vector<std::string> held = {"refresh-sent-0", "access-got-1", "refresh-got-1",
                                         "uaa-got-1"};
  for (const std::string& secret : held) {
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "x " + secret),
              "x [REDACTED]")
        << secret;
  }
  // This was the last reference, so the client and its secrets_ are destroyed, and the same
  // strings then pass through the masker unchanged. Secrets are not kept for the life of the
  // process.
  client.reset();
  for (const std::string& secret : held) {
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "x " + secret),
              "x " + secret)
        << secret;
  }
}

TEST_F(IAMClientTest, TypedErrorsCarryTheirPayloads) {
  // Three clients take these answers one after another, one for each call below.
  server_.Enqueue(CannedResponse::Json(400, R"({"errorCode":"QNNIM0408E","errorMessage":"m"})"));
  server_.Enqueue(CannedResponse::Json(401, R"({"errorCode":"QNNIM0407E","errorMessage":"x"})"));
  server_.Enqueue(CannedResponse::Json(503, R"({"errorCode":"Z","errorDetails":"busy"})"));
  EXPECT_NE(Client()->GetToken(RefreshTokenRequest("r")).error.Payload<RefreshTokenExpiryError>(),
            nullptr);
  EXPECT_NE(Client()->GetToken(RefreshTokenRequest("r")).error.Payload<InvalidTokenError>(),
            nullptr);
  // The payload is shared, so it outlives the temporary Outcome it is taken from.
  auto server_error = Client()->GetToken(RefreshTokenRequest("r")).error.Payload<ServerError>();
  ASSERT_NE(server_error, nullptr);
  EXPECT_EQ(server_error->StatusCode, 503);
  EXPECT_EQ(server_error->ErrorCode, "Z");
  // The answer has no errorMessage, and the description comes from errorDetails alone.
  EXPECT_EQ(server_error->Description, "busy");
}

TEST_F(IAMClientTest, SuccessfulAnswerThatDoesNotDecodeIsAnError) {
  // Both answers have status 200: success of the HTTP call is not enough, the body has to decode
  // too. One has a text where a number is needed, the other has no body.
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"A","expiration":"tomorrow"})"));
  server_.Enqueue(CannedResponse::Text(200, ""));
  EXPECT_FALSE(Client()->GetToken(RefreshTokenRequest("r")).ok());
  auto empty = Client()->GetToken(RefreshTokenRequest("r"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error.Message(), "empty response body");
}

// An answer without a usable access token fails the exchange with an InvalidTokenError: a caller
// that stores what the exchange gives can never store nothing over a good token.
TEST_F(IAMClientTest, AnswerWithoutAnAccessTokenIsAnInvalidTokenError) {
  // The prefix comes from InvalidTokenError's text and the rest from CheckAccessToken, so a change
  // to either wording shows here.
  const std::string text = "Invalid token: the token service's answer holds no access token";
  // The access token is absent, null, empty or made of blanks only, tabs and line ends included.
  // The long run of spaces appears again in the text checked after the loop, where a blank token
  // held by mistake would be masked.
  const char* const bodies[] = {
      R"({})",
      R"({"refresh_token":"refresh-got-1","token_type":"Bearer","expiration":0})",
      R"({"access_token":null,"refresh_token":"refresh-got-1"})",
      R"({"access_token":"","refresh_token":"refresh-got-1","token_type":"Bearer"})",
      R"({"access_token":"  ","refresh_token":"refresh-got-1","token_type":"Bearer"})",
      R"({"access_token":" \t\r\n ","refresh_token":"refresh-got-1"})",
      R"({"access_token":"          ","refresh_token":"refresh-got-1"})",
  };
  // One client for all: what it holds is held while it lives.
  auto client = Client();
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    server_.Enqueue(CannedResponse::Json(200, body));
    auto token = client->GetToken(RefreshTokenRequest("refresh-sent-1"));
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error.Message(), text);
    EXPECT_NE(token.error.Payload<InvalidTokenError>(), nullptr);
  }
  // A blank token is not held as a secret: runs of blanks in other texts are left alone, while
  // the refresh token of the refused answers is held all the same.
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "a          b"),
            "a          b");
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "x refresh-got-1"),
            "x [REDACTED]");
}

// Only the access token is required. A missing refresh token and an empty one both read as "", so
// a caller cannot tell them apart.
TEST_F(IAMClientTest, AnswerWithAnAccessTokenAndNoRefreshTokenIsAToken) {
  const char* const bodies[] = {
      R"({"access_token":"access-got-1","token_type":"Bearer"})",
      R"({"access_token":"access-got-1","refresh_token":"","token_type":"Bearer"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    server_.Enqueue(CannedResponse::Json(200, body));
    auto token = Client()->GetToken(RefreshTokenRequest("refresh-sent-1"));
    ASSERT_TRUE(token.ok()) << token.error.Message();
    EXPECT_EQ(token.value.AccessToken, "access-got-1");
    EXPECT_EQ(token.value.RefreshToken, "");
  }
}

TEST_F(IAMClientTest, TransportFailureIsReturnedAsItComes) {
  int port;
  {
    // The inner scope stops the server but keeps its port number, which gives an address where
    // nothing listens any more.
    TestServer gone;
    port = gone.port();
  }
  auto client = NewClient(DefaultConfig("http://127.0.0.1:" + std::to_string(port)), nullptr);
  auto token = client->GetToken(RefreshTokenRequest("r"));
  ASSERT_FALSE(token.ok());
  // With no answer from the service MapError returns the error as it is. A failed connection must
  // not look like an expired refresh token, which would call for a new login.
  EXPECT_EQ(token.error.Payload<RefreshTokenExpiryError>(), nullptr);
}

TEST_F(IAMClientTest, InitiateTazqPhoneFactorPostsTheFormWithoutDefaults) {
  server_.Enqueue(CannedResponse::Json(200, R"({"authenticationToken":"auth"})"));
  // No response type is set, and the extra parameter goes into the form under its own name.
  TokenRequest request = NewTokenRequest("urn:tazq:2fa");
  request.SetTokenParam("phone", "1");
  auto token = Client()->InitiateTazqPhoneFactor(request);
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value, "auth");
  auto last = server_.last();
  EXPECT_EQ(last.target, "/identity/initiate_tazq_2fa");
  EXPECT_EQ(last.Header("Authorization"), "Basic cW46d2o=");
  // The empty response_type shows that GetToken's default is not applied here. The colons of the
  // grant type are sent as %3A.
  EXPECT_EQ(last.body, "grant_type=urn%3Atazq%3A2fa&phone=1&response_type=");
}

TEST_F(IAMClientTest, GetEndpointReadsTheDiscoveryDocumentWithoutCredentials) {
  server_.Enqueue(CannedResponse::Json(
      200, R"({"authorization_endpoint":"a","token_endpoint":"t","passcode_endpoint":"p"})"));
  auto endpoint = Client()->GetEndpoint();
  ASSERT_TRUE(endpoint.ok()) << endpoint.error.Message();
  EXPECT_EQ(endpoint.value.AuthURL, "a");
  EXPECT_EQ(endpoint.value.TokenURL, "t");
  EXPECT_EQ(endpoint.value.PasscodeURL, "p");
  auto last = server_.last();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.target, "/identity/.well-known/openid-configuration");
  // Discovery is built with GetRequest, not FormPost, so the client ID and secret are not sent
  // with it.
  EXPECT_FALSE(last.Header("Authorization").has_value());
}

}  // namespace
}  // namespace host_kit::quenlo::authentication::iam
