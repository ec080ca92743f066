/*
 * Runs the UAA client against a loopback server and checks both sides of each exchange: the
 * request as the server received it, and the token or typed error made of the answer. A test
 * queues its canned answers first, calls through Client(), then looks at server_.last() for the
 * target, headers and form body. The hostile helpers do the same for redirects and oversized
 * answers, taking the call to make as a lambda.
 */
#include "host-kit/quenlo/authentication/uaa/uaa.h"

#include <gtest/gtest.h>

#include "testing/hostile_token_answers.h"
#include "testing/loopback_test.h"

namespace host_kit::quenlo::authentication::uaa {
namespace {

using test_support::CannedResponse;

// The server_ of the base class is what a test's calls have in common; its queued answers have to
// match the requests a test makes, in order.
class UAAClientTest : public test_support::LoopbackTest {
 protected:
  // Builds a new client at each call, so two calls in one test share nothing but the server.
  std::shared_ptr<Interface> Client() {
    return NewClient(DefaultConfig(server_.url()), common::rest::NewClient());
  }
};

TEST_F(UAAClientTest, RefreshSendsEmptyScopeFirstAndTheUAAResponseType) {
  server_.Enqueue(CannedResponse::Json(
      200, R"({"access_token":"A","refresh_token":"R","token_type":"bearer","expires_in":3600,)"
           R"("scope":"cloud_controller.read"})"));
  // Taken before the request, so that the expiry has a lower bound however long the call takes:
  // with 1000 here and the answer handled at 1002, an expiry of 4602 still passes the check
  // against 4600.
  common::types::Time before = common::types::Time::Now();
  auto token = Client()->GetToken(RefreshTokenRequest("r1"));
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value.AccessToken, "A");
  EXPECT_EQ(token.value.RefreshToken, "R");
  EXPECT_EQ(token.value.TokenType, "bearer");
  EXPECT_EQ(token.value.Scope, "cloud_controller.read");
  EXPECT_GE(token.value.Expiry.UnixSeconds(), before.UnixSeconds() + 3600);
  auto last = server_.last();
  EXPECT_EQ(last.target, "/oauth/token");
  EXPECT_EQ(last.Header("Authorization"), "Basic Y2Y6");
  // The whole body is compared, which pins the order of the fields and the scope that is sent
  // although it is empty.
  EXPECT_EQ(last.body, "grant_type=refresh_token&refresh_token=r1&response_type=uaa&scope=");
}

TEST_F(UAAClientTest, ScopeParameterBecomesASecondScopeValue) {
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"A"})"));
  // The option adds to the form and does not replace: the empty scope stays in its place and
  // "scope=openid" follows as a second value.
  TokenRequest request =
      RefreshTokenRequest("r", {[](TokenRequest& r) { r.SetTokenParam("scope", "openid"); }});
  ASSERT_TRUE(Client()->GetToken(request).ok());
  EXPECT_EQ(server_.last().body,
            "grant_type=refresh_token&refresh_token=r&response_type=uaa&scope=&scope=openid");
}

// The identity token travels in its own field, iam_token, which is also the grant type. The answer
// holds an access token alone, and that is enough for success.
TEST_F(UAAClientTest, ConnectToIAMExchangesTheIdentityToken) {
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"U"})"));
  auto token = Client()->ConnectToIAM("iam-access");
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value.AccessToken, "U");
  EXPECT_EQ(server_.last().body,
            "grant_type=iam_token&iam_token=iam-access&response_type=uaa&scope=");
}

// An answer without a usable access token fails the exchange with an InvalidTokenError, for a
// refresh and for the exchange of an identity token alike.
TEST_F(UAAClientTest, AnswerWithoutAnAccessTokenIsAnInvalidTokenError) {
  // One text for all bodies, compared in full, so nothing of the answer, such as its refresh
  // token, can appear in the message.
  const std::string text = "Invalid token: the token service's answer holds no access token";
  // The access token is missing from the first two bodies, empty in the third and only blanks in
  // the fourth; the other members do not make up for it.
  const char* const bodies[] = {
      R"({})",
      R"({"refresh_token":"refresh-got-1","token_type":"bearer","expires_in":600})",
      R"({"access_token":"","refresh_token":"refresh-got-1"})",
      R"({"access_token":"   ","refresh_token":"refresh-got-1","token_type":"bearer"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // Each body is queued anew for each of the two calls, since one request uses up one answer:
    // four bodies make eight exchanges.
    for (bool connect : {false, true}) {
      server_.Enqueue(CannedResponse::Json(200, body));
      auto token = connect ? Client()->ConnectToIAM("iam-access-1")
                           : Client()->GetToken(RefreshTokenRequest("refresh-sent-1"));
      ASSERT_FALSE(token.ok());
      EXPECT_EQ(token.error.Message(), text);
      // The text alone would not show the type; callers can tell this failure apart by its
      // payload.
      EXPECT_NE(token.error.Payload<InvalidTokenError>(), nullptr);
    }
  }
}

// A missing refresh token and an empty one come out the same, as an empty RefreshToken without an
// error.
TEST_F(UAAClientTest, AnswerWithAnAccessTokenAndNoRefreshTokenIsAToken) {
  for (const char* body : {R"({"access_token":"A","token_type":"bearer"})",
                           R"({"access_token":"A","refresh_token":""})"}) {
    SCOPED_TRACE(body);
    server_.Enqueue(CannedResponse::Json(200, body));
    auto token = Client()->GetToken(RefreshTokenRequest("r"));
    ASSERT_TRUE(token.ok()) << token.error.Message();
    EXPECT_EQ(token.value.AccessToken, "A");
    EXPECT_EQ(token.value.RefreshToken, "");
  }
}

TEST_F(UAAClientTest, DisconnectSendsTheTokenUnchangedAsAuthorization) {
  // The body is not JSON, so the call can succeed only if it does not parse a 200 answer.
  server_.Enqueue(CannedResponse::Text(200, "not read"));
  EXPECT_FALSE(Client()->DisconnectIAM("bearer abc"));
  auto last = server_.last();
  EXPECT_EQ(last.target, "/oauth/token/disconnect");
  // The argument already holds the token type; a client that put "bearer" in front would send it
  // twice.
  EXPECT_EQ(last.Header("Authorization"), "bearer abc");
}

TEST_F(UAAClientTest, ErrorAnswersMapToTypedErrors) {
  // A row is status, answer body and expected text. A known error code picks the typed error, an
  // unknown one such as "boom" gives the remote server error, and a body that is not JSON or has
  // no "error" member is shown raw with its status.
  test_support::ExpectErrorTexts(
      server_,
      {
          {401, R"({"error":"invalid-token","error_description":"d"})", "Invalid token: d"},
          {400, R"({"error":"invalid_grant","error_description":"expired"})",
           "Invalid grant type: expired"},
          {500, R"({"error":"boom","error_description":"m"})",
           "Remote server error. Status code: 500, error code: boom, message: m"},
          {502, "oops", "Error response from server. Status code: 502; message: oops"},
          {400, R"({"error_description":"x"})",
           R"(Error response from server. Status code: 400; message: {"error_description":"x"})"},
      },
      [&] { return Client()->GetToken(RefreshTokenRequest("r")); });
  // Disconnecting maps error answers in the same way, seen here by the payload type.
  server_.Enqueue(CannedResponse::Json(400, R"({"error":"invalid_grant"})"));
  EXPECT_NE(Client()->DisconnectIAM("t").Payload<InvalidGrantTypeError>(), nullptr);
}

// Token requests carry a refresh token or an identity token: they follow no redirect to another
// origin, and a redirect on the origin is still followed.
TEST_F(UAAClientTest, TokenRequestsFollowNoRedirectToAnotherOrigin) {
  namespace hostile = test_support::hostile;
  hostile::ExpectRedirectsElsewhereRefused(
      server_, [&] { return Client()->GetToken(RefreshTokenRequest("refresh-1")); });
  hostile::ExpectRedirectsElsewhereRefused(server_,
                                           [&] { return Client()->ConnectToIAM("iam-access-1"); });
  // The total over both helper runs; a retry, or a redirect followed back to this server, would
  // raise it.
  EXPECT_EQ(server_.request_count(), 4u);

  // Status 308 keeps the method and body, so the second request must carry the same form to the
  // new path. The redirect is queued first because answers go out in order.
  server_.Enqueue(hostile::RedirectAnswer(308, "/oauth/token-2"));
  server_.Enqueue(CannedResponse::Json(200, R"({"access_token":"A"})"));
  auto token = Client()->GetToken(RefreshTokenRequest("refresh-1"));
  ASSERT_TRUE(token.ok()) << token.error.Message();
  EXPECT_EQ(token.value.AccessToken, "A");
  auto last = server_.last();
  EXPECT_EQ(last.path, "/oauth/token-2");
  EXPECT_EQ(last.body, "grant_type=refresh_token&refresh_token=refresh-1&response_type=uaa&scope=");
}

TEST_F(UAAClientTest, AnswersPastTheBoundAndLargeErrorAnswersGiveBoundedErrors) {
  namespace hostile = test_support::hostile;
  std::vector<hostile::HostileAnswer> rows = hostile::OversizedAnswers("access_token");
  // The JSON prefix ends inside the open description string, where the large run goes. The
  // expected text holds only the shown part of that run, behind the prefix of the typed error.
  rows.push_back(
      {"large error description, 401",
       hostile::ErrorWithLargeRun(401, R"({"error":"invalid-token","error_description":")"),
       "Invalid token: " + hostile::ShownRun(hostile::kLargeRun)});
  rows.push_back(
      {"large error description, 400",
       hostile::ErrorWithLargeRun(400, R"({"error":"invalid_grant","error_description":")"),
       "Invalid grant type: " + hostile::ShownRun(hostile::kLargeRun)});
  hostile::ExpectRefusals(server_, rows,
                          [&] { return Client()->GetToken(RefreshTokenRequest("r")); });
  // The identity token exchange is held to the same bound, checked with a compressed answer.
  hostile::ExpectRefusals(
      server_, {{"exchange, gzip bomb", hostile::GzipBombAnswer(200), hostile::kPastTheBound}},
      [&] { return Client()->ConnectToIAM("iam-access"); });
}

}  // namespace
}  // namespace host_kit::quenlo::authentication::uaa
