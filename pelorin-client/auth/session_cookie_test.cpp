/*
 * Runs tables of Set-Cookie lines, header lists and session values through the cookie functions
 * and compares names, values, expiry seconds and error texts. A row holds its input beside the
 * expected outcome, and an absent or empty expectation decides which checks the loop makes. Inputs
 * are literals or are base64 encoded on the spot, so the results depend on no server and no
 * current time.
 */
#include "pelorin-client/auth/session_cookie.h"

#include <gtest/gtest.h>

#include "platform/base64/base64.h"

namespace pelorin_client::auth {
namespace {

using platform::error::Outcome;

// Cuts the time point down to whole seconds, so that it compares with a plain integer whatever the
// tick length of the system clock.
int64_t UnixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TEST(ParseSetCookieTest, ReadsNameValueAndExpires) {
  struct Row {
    std::string line;
    // Rows set name and value together or not at all; an absent name means that the line must be
    // refused as a whole.
    std::optional<std::string> name, value;
    std::optional<int64_t> expires;
  };
  // The date with blanks and the one with hyphens name the same instant, 1445412480. 30 Feb must
  // not roll over into March, and an empty value still makes a cookie where an empty name does
  // not.
  const Row rows[] = {
      {"AuthSession=abc; Version=1; Path=/; HttpOnly", "AuthSession", "abc", std::nullopt},
      {"AuthSession=\"abc\"", "AuthSession", "abc", std::nullopt},
      {" AuthSession = abc ;Path=/", "AuthSession", "abc", std::nullopt},
      {"AuthSession=; Path=/", "AuthSession", "", std::nullopt},
      {"AuthSession=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "AuthSession", "abc", 1445412480},
      {"AuthSession=abc; expires=Wed, 21-Oct-2015 07:28:00 GMT", "AuthSession", "abc", 1445412480},
      {"AuthSession=abc; Expires=Thu, 29 Feb 2024 00:00:00 UTC", "AuthSession", "abc", 1709164800},
      // Unreadable dates leave the cookie without an expiry.
      {"AuthSession=abc; Expires=tomorrow", "AuthSession", "abc", std::nullopt},
      {"AuthSession=abc; Expires=Fri, 30 Feb 2024 00:00:00 GMT", "AuthSession", "abc",
       std::nullopt},
      {"AuthSession=abc; Expires=Wed, 21 Oct 2015 25:28:00 GMT", "AuthSession", "abc",
       std::nullopt},
      {"no-equals-sign", std::nullopt, std::nullopt, std::nullopt},
      {"=abc", std::nullopt, std::nullopt, std::nullopt},
      {"bad name=abc", std::nullopt, std::nullopt, std::nullopt},
      {"AuthSession=a\\b", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::optional<Cookie> got = ParseSetCookie(row.line);
    // Stops here on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), row.name.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Name, *row.name);
    EXPECT_EQ(got->Value, *row.value);
    ASSERT_EQ(got->Expires.has_value(), row.expires.has_value());
    if (got->Expires) {
      EXPECT_EQ(UnixSeconds(*got->Expires), *row.expires);
    }
  }
}

TEST(FindSetCookieTest, TakesTheFirstWithExactlyThatName) {
  // Header names match without regard to case, as the third entry shows, but cookie names do not:
  // "authsession" is passed over and "first" is expected, not "lower".
  platform::http::HeaderList headers{{"Set-Cookie", "authsession=lower"},
                                     {"Content-Type", "application/json"},
                                     {"set-cookie", "AuthSession=first"},
                                     {"Set-Cookie", "AuthSession=second"}};
  std::optional<Cookie> got = FindSetCookie(headers, "AuthSession");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Value, "first");
  EXPECT_FALSE(FindSetCookie(headers, "Other").has_value());
}

TEST(ExpiryFromSessionValueTest, ReadsTheHexadecimalSecondField) {
  const std::string padded = platform::base64::Encode("alice:5F5E1000:hash-bytes");
  // The 25 bytes leave one over a multiple of three, so the text ends in padding. Without padding
  // the unpadded row would repeat the first one. Dropping it can cost no more than the last byte,
  // far behind the expiry field.
  ASSERT_EQ(padded.back(), '=');
  std::string unpadded = padded;
  while (unpadded.back() == '=') unpadded.pop_back();

  // The message also selects the check: the text "0" asks for success with an expiry of zero
  // seconds, and other non-empty texts are the exact error.
  struct Row {
    std::string value;
    std::string message;  // empty: 1,600,000,000 expected
  };
  // Hexadecimal 5F5E1000 is 1,600,000,000. The out-of-range row holds 2^64, too large for a signed
  // 64-bit count, and "%%%%" decodes to nothing, so it has no second field.
  const Row rows[] = {
      {padded, ""},
      {unpadded, ""},
      {platform::base64::Encode("bob:-0:x"), "0"},
      {platform::base64::Encode("alice:xyz:hash"),
       "Invalid format for AuthSession: the expiry field is not a hexadecimal number"},
      {platform::base64::Encode("alice::hash"),
       "Invalid format for AuthSession: the expiry field is not a hexadecimal number"},
      {platform::base64::Encode("no separators at all"),
       "Invalid format for AuthSession: no expiry field"},
      {platform::base64::Encode("a:10000000000000000:h"),
       "Invalid format for AuthSession: the expiry field is out of range"},
      {"%%%%", "Invalid format for AuthSession: no expiry field"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Outcome<TimePoint> got = ExpiryFromSessionValue(row.value);
    if (row.message.empty()) {
      ASSERT_TRUE(got.ok()) << got.error.Message();
      EXPECT_EQ(UnixSeconds(got.value), 1'600'000'000);
    } else if (row.message == "0") {
      ASSERT_TRUE(got.ok()) << got.error.Message();
      EXPECT_EQ(UnixSeconds(got.value), 0);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error.Message(), row.message);
    }
  }
}

}  // namespace
}  // namespace pelorin_client::auth
