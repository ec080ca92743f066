#include "platform/http/token_timeout.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/test_server.h"

namespace platform::http {
namespace {

constexpr char kTokenTimeoutVariable[] = "PELORIN_TEST_TOKEN_TIMEOUT_MS";

TEST(TokenTimeoutTest, TheLimitGivenStandsUnlessTheVariableHoldsAShorterOne) {
  test_support::ScopedEnv env;
  env.Unset(kTokenTimeoutVariable);
  EXPECT_EQ(TokenTimeout(std::chrono::seconds(30)), std::chrono::seconds(30));
  EXPECT_EQ(TokenTimeout(std::chrono::milliseconds(1500)), std::chrono::milliseconds(1500));
  for (const char* text : {"", "0", "-2000", "2s", "2000 ", " 2000", "x", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    env.Set(kTokenTimeoutVariable, text);
    EXPECT_EQ(TokenTimeout(std::chrono::seconds(30)), std::chrono::seconds(30));
  }
}

TEST(TokenTimeoutTest, OnlyABuildWithTestHooksTakesTheShorterLimit) {
  test_support::ScopedEnv env;
  env.Set(kTokenTimeoutVariable, "2000");
#ifdef PELORIN_TEST_HOOKS
  EXPECT_EQ(TokenTimeout(std::chrono::seconds(30)), std::chrono::milliseconds(2000));
#else
  EXPECT_EQ(TokenTimeout(std::chrono::seconds(30)), std::chrono::seconds(30));
#endif
  // Never a longer limit, nor one where there is none.
  EXPECT_EQ(TokenTimeout(std::chrono::milliseconds(1500)), std::chrono::milliseconds(1500));
  EXPECT_EQ(TokenTimeout(std::chrono::milliseconds(0)), std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace platform::http
