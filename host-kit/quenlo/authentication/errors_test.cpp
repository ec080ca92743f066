#include "host-kit/quenlo/authentication/errors.h"

#include <gtest/gtest.h>

namespace host_kit::quenlo::authentication {
namespace {

TEST(TokenErrorsTest, TextsAreTheEnglishMessages) {
  struct Row {
    platform::error::Error error;
    std::string text;
  };
  const Row rows[] = {
      {NewInvalidTokenError("bad"), "Invalid token: bad"},
      {NewRefreshTokenExpiryError("expired"), "expired"},
      {NewServerError(500, "X", "m"),
       "Remote server error. Status code: 500, error code: X, message: m"},
      {NewInvalidGrantTypeError("g"), "Invalid grant type: g"},
      {NewExternalAuthenticationError("C", "msg"),
       "External authentication failed. Error code: C, message: msg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.Message(), row.text);
  }
  auto server = rows[2].error.Payload<ServerError>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->StatusCode, 500);
  EXPECT_EQ(server->ErrorCode, "X");
}

}  // namespace
}  // namespace host_kit::quenlo::authentication
