/*
 * Compares BasicAuthorization with fixed header values, including empty parts, quotes and
 * non-ASCII bytes.
 */
#include "platform/http/authorization.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

TEST(BasicAuthorizationTest, EncodesUserColonPassword) {
  struct Case {
    std::string user;
    std::string password;
    std::string want;
  };
  // The colon between the parts is written even when both are empty: ":" alone encodes to "Og==".
  // A colon inside the password stays as it is.
  const Case cases[] = {
      {"user", "pa:ss", "Basic dXNlcjpwYTpzcw=="},
      {"", "", "Basic Og=="},
      {"apikey", "", "Basic YXBpa2V5Og=="},
      {"", "secret", "Basic OnNlY3JldA=="},
      {"cf", "", "Basic Y2Y6"},
      {"j\xc3\xbcrgen", "p w\"\\", "Basic asO8cmdlbjpwIHciXA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + ":" + c.password);
    EXPECT_EQ(BasicAuthorization(c.user, c.password), c.want);
  }
}

}  // namespace
}  // namespace platform::http
