#include "utils/answer_bound.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/authenticator.h"
#include "platform/io/reader.h"
#include "testing/gzip_bomb.h"
#include "testing/test_server.h"

namespace utils {
namespace {

using test_support::CannedResponse;

std::shared_ptr<core::BaseService> Service(const std::string& url) {
  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = url;
  options->Authenticator = core::NewNoAuthAuthenticator();
  auto made = core::NewBaseService(options);
  EXPECT_TRUE(made.ok()) << made.error.Message();
  return made.value;
}

TEST(BoundAnswerBodiesTest, KeepsTheClientSettingsAndLeavesOtherServicesAlone) {
  struct Row {
    const char* name;
    std::function<void(core::BaseService&)> configure;
    bool retrying;
    bool verify_tls;
  };
  const Row rows[] = {
      {"default", [](core::BaseService&) {}, false, true},
      {"certificate checks off", [](core::BaseService& s) { s.DisableSSLVerification(); }, false,
       false},
      {"retries", [](core::BaseService& s) { s.EnableRetries(2, std::chrono::seconds(3)); }, true,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto service = Service("http://127.0.0.1:1");
    row.configure(*service);
    auto other = service->Clone();
    auto before = service->Client;
    BoundAnswerBodies(*service, 1234);
    ASSERT_NE(service->Client, before);
    EXPECT_EQ(other->Client, before);
    EXPECT_EQ(service->Client->Retrying != nullptr, row.retrying);
    const auto& transport =
        row.retrying ? service->Client->Retrying->HTTPClient : service->Client->Transport;
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->options().max_body_bytes, 1234);
    EXPECT_EQ(transport->options().verify_tls, row.verify_tls);
    if (row.retrying) {
      EXPECT_EQ(service->Client->Retrying->RetryMax, 2);
      EXPECT_EQ(service->Client->Retrying->RetryWaitMax, std::chrono::seconds(3));
      EXPECT_EQ(before->Retrying->HTTPClient->options().max_body_bytes, 0);
    } else {
      EXPECT_EQ(before->Transport->options().max_body_bytes, 0);
    }
  }
}

TEST(BoundAnswerBodiesTest, AnAnswerPastTheBoundEndsTheRequestWithAClearError) {
  test_support::TestServer server;
  CannedResponse bomb = CannedResponse::Json(200, test_support::GzipOfRepeatedByte(64ull << 20));
  bomb.headers.push_back({"Content-Encoding", "gzip"});
  server.Enqueue(bomb);
  server.Enqueue(CannedResponse::Json(200, R"({"ok":true})"));
  auto service = Service(server.url());
  BoundAnswerBodies(*service, 1 << 20);

  platform::http::Request req;
  req.url = server.url() + "/";
  platform::json::Json result;
  auto sent = service->Request(req, core::ResultTarget::Json(&result));
  ASSERT_TRUE(sent.error);
  EXPECT_EQ(sent.error.Message(),
            "An error occurred while reading the response body: the answer body is larger than "
            "1048576 bytes, the most this program accepts; the exchange was stopped");

  // An answer within the bound is read as before.
  sent = service->Request(req, core::ResultTarget::Json(&result));
  EXPECT_FALSE(sent.error) << sent.error.Message();
  EXPECT_EQ(result, platform::json::Json({{"ok", true}}));
}

}  // namespace
}  // namespace utils
