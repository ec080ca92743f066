/*
 * Checks the message of the five token errors, for short values and for values past the display
 * bound, and that the payload can be fetched back by its type. Both tests go through a table of
 * errors and expected texts, then look into the server error of that table. The expected texts are
 * the English ones, so they hold only where T leaves the messages untranslated.
 */
#include "host-kit/quenlo/authentication/errors.h"

#include <gtest/gtest.h>

#include "testing/joined.h"

namespace host_kit::quenlo::authentication {
namespace {

using test_support::Joined;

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
  // The index relies on the server error being the third row; Payload gives null for another type,
  // hence the check before the fields are read.
  auto server = rows[2].error.Payload<ServerError>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->StatusCode, 500);
  EXPECT_EQ(server->ErrorCode, "X");
}

TEST(TokenErrorsTest, TextsShowTheBeginningOfLongValuesAndPayloadsKeepThemWhole) {
  const std::string long_value(20000, 'x');
  // The bound is 16384 bytes, so a value of 20000 leaves 20000 - 16384 = 3616 bytes for the note
  // at the end.
  const std::string shown = Joined({std::string(16384, 'x'), "... [3616 more bytes left out]"});
  struct Row {
    const char* name;
    platform::error::Error error;
    std::string text;
  };
  const Row rows[] = {
      {"invalid token", NewInvalidTokenError(long_value), Joined({"Invalid token: ", shown})},
      {"refresh token expiry", NewRefreshTokenExpiryError(long_value), shown},
      {"server error", NewServerError(500, long_value, long_value),
       Joined(
           {"Remote server error. Status code: 500, error code: ", shown, ", message: ", shown})},
      {"invalid grant type", NewInvalidGrantTypeError(long_value),
       Joined({"Invalid grant type: ", shown})},
      {"external authentication", NewExternalAuthenticationError(long_value, long_value),
       Joined({"External authentication failed. Error code: ", shown, ", message: ", shown})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.Message(), row.text);
  }
  auto server = rows[2].error.Payload<ServerError>();
  ASSERT_NE(server, nullptr);
  // Only the text was cut: code that compares or stores the fields still sees all 20000 bytes.
  EXPECT_EQ(server->Description, long_value);
  EXPECT_EQ(server->ErrorCode, long_value);
}

}  // namespace
}  // namespace host_kit::quenlo::authentication
