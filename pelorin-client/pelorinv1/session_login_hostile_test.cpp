// The session login through the client: a "/_session" answer that is too large, a small gzip
// member that unpacks to a huge one, a held connection, a redirect to another origin or a refusal
// that quotes the login ends the call before the service gets a request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelorin-client/auth/couchdb_session_authenticator.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "platform/base64/base64.h"
#include "platform/http/http.h"
#include "platform/text/bounded.h"
#include "testing/gzip_bomb.h"
#include "testing/test_server.h"

namespace pelorin_client::pelorinv1 {
namespace {

using test_support::CannedResponse;
using test_support::RecordedRequest;
using test_support::TestServer;
using ::testing::HasSubstr;

constexpr const char* kAuthenticateStep =
    "An error occurred while performing the 'authenticate' step: ";

struct Row {
  std::string name;
  CannedResponse login;
  // What the call's error text holds after kAuthenticateStep (exactly, when exact).
  std::string error;
  bool exact = false;
  // The status of the detailed response the call gives; nullopt for none.
  std::optional<int> status = std::nullopt;
  // The login needs a client with a short time-out.
  bool held = false;
};

// A login answer; a 2xx one sets a valid session cookie, so that only its body can stop it.
CannedResponse Login(int status, std::string body, bool gzip = false) {
  CannedResponse r = CannedResponse::Text(status, std::move(body), "application/json");
  if (status == 200) {
    r.headers.push_back(
        {"Set-Cookie",
         "AuthSession=" + platform::base64::Encode("alice:7FFFFFFF:hash") + "; Path=/"});
  }
  if (gzip) r.headers.push_back({"Content-Encoding", "gzip"});
  return r;
}

// GetServerInformation through a client of url whose requests auth signs.
core::Result<ServerInformation> ServerInformationVia(const std::string& url,
                                                     std::shared_ptr<core::Authenticator> auth) {
  PelorinV1Options options;
  options.URL = url;
  options.Authenticator = std::move(auth);
  auto client = NewPelorinV1(options);
  if (!client.ok()) {
    ADD_FAILURE() << client.error.Message();
    core::Result<ServerInformation> failed;
    failed.error = client.error;
    return failed;
  }
  GetServerInformationOptions call;
  return client.value->GetServerInformation(&call);
}

std::vector<Row> Rows() {
  const std::string bomb = test_support::GzipOfRepeatedByte(512ull << 20);
  const std::string too_large =
      "larger than " + std::to_string(platform::http::kMaxTokenAnswerBytes) + " bytes";
  const size_t past_bound = 3 * static_cast<size_t>(platform::http::kMaxTokenAnswerBytes);
  const std::string long_refusal(100 * 1024, 'r');
  CannedResponse held = Login(200, R"({"ok":true})");
  held.delay = std::chrono::seconds(20);
  return {
      {.name = "gzip bomb 2xx", .login = Login(200, bomb, true), .error = too_large},
      {.name = "gzip bomb error", .login = Login(401, bomb, true), .error = too_large},
      {.name = "large plain 2xx",
       .login = Login(200, std::string(past_bound, ' ')),
       .error = too_large},
      {.name = "large plain error",
       .login = Login(401, std::string(past_bound, 'r')),
       .error = too_large},
      {.name = "long refusal under the bound",
       .login = Login(401, long_refusal),
       .error = platform::text::BoundedPrefix(long_refusal, platform::text::kErrorBodyPrefix),
       .exact = true,
       .status = 401},
      {.name = "held connection",
       .login = held,
       .error = "Client.Timeout exceeded while awaiting headers",
       .held = true},
  };
}

TEST(SessionLoginHostileTest, HostileLoginAnswersEndTheCallBeforeTheService) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    TestServer server;
    auto server_handling = server.SetHandler([](const RecordedRequest& req) {
      if (req.path == "/_session") return CannedResponse::Text(500, "unexpected second login");
      return CannedResponse::Json(200, R"({"couchdb":"Welcome","version":"3.3.0"})");
    });
    server.Enqueue(row.login);
    auto auth = auth::NewCouchDbSessionAuthenticator("alice", "the-password");
    ASSERT_TRUE(auth.ok()) << auth.error.Message();
    if (row.held) {
      platform::http::ClientOptions short_wait;
      short_wait.proxy_from_environment = false;
      short_wait.timeout = std::chrono::milliseconds(300);
      auth.value->SetClient(std::make_shared<platform::http::Client>(short_wait));
    }
    auto got = ServerInformationVia(server.url(), auth.value);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.result, nullptr);
    if (row.exact) {
      EXPECT_EQ(got.error.Message(), kAuthenticateStep + row.error);
    } else {
      EXPECT_THAT(got.error.Message(), HasSubstr(row.error));
      EXPECT_EQ(got.error.Message().rfind(kAuthenticateStep, 0), 0u) << got.error.Message();
      EXPECT_LT(got.error.Message().size(), 300u);
    }
    EXPECT_EQ(got.error.Message().find("the-password"), std::string::npos);
    ASSERT_EQ(got.response != nullptr, row.status.has_value());
    if (row.status) {
      EXPECT_EQ(got.response->StatusCode, *row.status);
    }
    if (!row.held) {
      // The login went through the client the authenticator made, with its 30-second limit.
      ASSERT_NE(auth.value->Client(), nullptr);
      EXPECT_EQ(auth.value->Client()->options().timeout, std::chrono::seconds(30));
    }

    // The service itself got no request: the one request was the login.
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/_session");
  }
}

// A login that is redirected to another origin (another port of the host, or another host name
// for it), or refused with a body that quotes it: the call ends with the authenticate step's
// error, which names the refused address and shows neither the password nor the encoded
// credentials; the other address gets nothing and the service itself no request.
TEST(SessionLoginHostileTest, RedirectedOrEchoedLoginEndsTheCallWithoutTheSecrets) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  TestServer other;
  auto other_handling =
      other.SetHandler([](const RecordedRequest&) { return Login(200, R"({"ok":true})"); });
  const std::string other_port = std::to_string(other.port());
  const std::string password = "login-hostile-pw 1";
  const std::string encoded = platform::base64::Encode("alice:" + password);
  struct Redirect {
    std::string name;
    std::string location;  // empty: the login is refused with an echo of itself
    std::string named;     // what the error names
  };
  const Redirect rows[] = {
      {"307 to another port", other.url() + "/_session", "127.0.0.1:" + other_port},
      {"307 to another host name", "http://localhost:" + other_port + "/_session",
       "localhost:" + other_port},
      {"401 quoting the login", "", "cannot serve POST /_session"},
  };
  for (const Redirect& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    auto server_handling = server.SetHandler([&row](const RecordedRequest& req) {
      if (req.path != "/_session") {
        return CannedResponse::Json(200, R"({"couchdb":"Welcome","version":"3.3.0"})");
      }
      if (row.location.empty()) {
        std::string quoted = "cannot serve " + req.method + " " + req.target + "\n";
        for (const auto& [name, value] : req.headers) quoted += name + ": " + value + "\n";
        return CannedResponse::Text(401, quoted + "\n" + req.body);
      }
      CannedResponse r = CannedResponse::Text(307, "");
      r.headers.push_back({"Location", row.location});
      return r;
    });
    auto auth = auth::NewCouchDbSessionAuthenticator("alice", password);
    ASSERT_TRUE(auth.ok()) << auth.error.Message();
    auto got = ServerInformationVia(server.url(), auth.value);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.result, nullptr);
    const std::string& message = got.error.Message();
    EXPECT_EQ(message.rfind(kAuthenticateStep, 0), 0u) << message;
    EXPECT_THAT(message, HasSubstr(row.named));
    for (const std::string& secret : {password, std::string("login-hostile-pw+1"), encoded}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in " << message;
    }
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/_session");
  }
  EXPECT_EQ(other.request_count(), 0u);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
