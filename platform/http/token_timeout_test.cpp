/*
 * These tests run the same checks over a table of limit functions and their variables, setting the
 * environment before each call because the functions read it afresh. The first test expects the
 * same results with and without test hooks; the second chooses its expectation by build.
 */
#include "platform/http/token_timeout.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/test_server.h"

namespace platform::http {
namespace {

// Each limit that a test build may shorten, with its variable.
struct ShortenedLimit {
  const char* variable;
  std::chrono::milliseconds (*limit)(std::chrono::milliseconds);
};
constexpr ShortenedLimit kLimits[] = {
    {"PELORIN_TEST_TOKEN_TIMEOUT_MS", &TokenTimeout},
    {"PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS", &TlsHandshakeTimeout},
};

TEST(TokenTimeoutTest, TheLimitGivenStandsUnlessTheVariableHoldsAShorterOne) {
  for (const ShortenedLimit& l : kLimits) {
    SCOPED_TRACE(l.variable);
    test_support::ScopedEnv env;
    env.Unset(l.variable);
    EXPECT_EQ(l.limit(std::chrono::seconds(30)), std::chrono::seconds(30));
    EXPECT_EQ(l.limit(std::chrono::milliseconds(1500)), std::chrono::milliseconds(1500));
    // Each text fails a different way: "0" and "-2000" parse but are not positive, "2s" and "2000
    // " leave characters unread, "", " 2000" and "x" do not start with a number, and the last
    // overflows int64_t.
    for (const char* text :
         {"", "0", "-2000", "2s", "2000 ", " 2000", "x", "99999999999999999999"}) {
      SCOPED_TRACE(text);
      env.Set(l.variable, text);
      EXPECT_EQ(l.limit(std::chrono::seconds(30)), std::chrono::seconds(30));
    }
  }
}

TEST(TokenTimeoutTest, OnlyABuildWithTestHooksTakesTheShorterLimit) {
  for (const ShortenedLimit& l : kLimits) {
    SCOPED_TRACE(l.variable);
    test_support::ScopedEnv env;
    env.Set(l.variable, "2000");
#ifdef PELORIN_TEST_HOOKS
    EXPECT_EQ(l.limit(std::chrono::seconds(30)), std::chrono::milliseconds(2000));
#else
    EXPECT_EQ(l.limit(std::chrono::seconds(30)), std::chrono::seconds(30));
#endif
    // Never a longer limit, nor one where there is none.
    EXPECT_EQ(l.limit(std::chrono::milliseconds(1500)), std::chrono::milliseconds(1500));
    EXPECT_EQ(l.limit(std::chrono::milliseconds(0)), std::chrono::milliseconds(0));
  }
  // The other variable leaves a limit alone.
  test_support::ScopedEnv env;
  // Unset first, so that a value inherited from the environment of the test run cannot shorten the
  // limit checked below.
  env.Unset("PELORIN_TEST_TOKEN_TIMEOUT_MS");
  env.Set("PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS", "2000");
  EXPECT_EQ(TokenTimeout(std::chrono::seconds(30)), std::chrono::seconds(30));
}

}  // namespace
}  // namespace platform::http
