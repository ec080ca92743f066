#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_server.h"

// Test support for clients tested against a loopback server.
namespace test_support {

// A fixture with a loopback server and the proxy variables cleared for the test's lifetime.
class LoopbackTest : public ::testing::Test {
 protected:
  LoopbackTest() { env_.ClearProxies(); }
  ScopedEnv env_;
  TestServer server_;
};

// An answer of the server and the error text the client must give for it.
struct ErrorAnswer {
  int status;
  std::string body;
  std::string text;
};

// For each row, the server answers once with its status and JSON body, and call() (which gives
// an outcome or an error) must fail with the row's text.
template <class Call>
void ExpectErrorTexts(TestServer& server, const std::vector<ErrorAnswer>& rows, Call call) {
  for (const ErrorAnswer& row : rows) {
    SCOPED_TRACE(row.body);
    server.Enqueue(CannedResponse::Json(row.status, row.body));
    auto got = call();
    ASSERT_FALSE(got.ok());
    if constexpr (requires { got.error; }) {
      EXPECT_EQ(got.error.Message(), row.text);
    } else {
      EXPECT_EQ(got.Message(), row.text);
    }
  }
}

}  // namespace test_support
