// Dumps show a bounded prefix of a body, so that a large or hostile answer cannot flood a trace,
// and never a secret: the body masker runs before the cut.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base_service.h"
#include "platform/text/bounded.h"

namespace core {
namespace {

// An answer 200 OK with the given headers.
platform::http::Response OkAnswer(platform::http::HeaderList headers = {}) {
  platform::http::Response resp;
  resp.status_code = 200;
  resp.reason = "OK";
  resp.headers = std::move(headers);
  return resp;
}

TEST(DumpBodyTest, DumpsShowABoundedPrefixOfTheirBody) {
  const std::string small = R"({"ok":true})";
  const std::string large(platform::text::kDumpBodyPrefix + 5000, 'b');
  const std::string shown =
      std::string(platform::text::kDumpBodyPrefix, 'b') + "... [5000 more bytes left out]";

  const platform::http::Response resp = OkAnswer({{"Content-Type", "application/json"}});
  EXPECT_EQ(DumpResponse(resp, &small),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + small);
  EXPECT_EQ(DumpResponse(resp, &large),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + shown);

  platform::http::Request req;
  req.method = "PUT";
  req.url = "https://example.test/db";
  req.headers = {{"Accept-Encoding", "identity"}};
  EXPECT_EQ(DumpRequest(req, &large),
            "PUT /db HTTP/1.1\r\nHost: example.test\r\nAccept-Encoding: identity\r\n\r\n" + shown);
}

// A body with every kind of secret the body masker knows, in a request and in an answer.
TEST(DumpBodyTest, DumpsMaskEverySecretOfABody) {
  const std::string body = R"({"source":{"url":"https://user-1:pw-source@example.test/a",)"
                           R"("headers":{"Authorization":"Basic aGVhZGVy"}},)"
                           R"("target":{"url":"https:\/\/user-2:pw-target@example.test\/b",)"
                           R"("auth":{"iam":{"api_key":"key-1"}}},)"
                           R"("source_proxy":"http://proxy-user:pw-proxy@127.0.0.1:3128"})";
  const std::string masked = R"({"source":{"url":"https://user-1:xxxxx@example.test/a",)"
                             R"("headers":{"Authorization":"[REDACTED]"}},)"
                             R"("target":{"url":"https:\/\/user-2:xxxxx@example.test\/b",)"
                             R"("auth":{"iam":{"api_key":"[REDACTED]"}}},)"
                             R"("source_proxy":"http://proxy-user:xxxxx@127.0.0.1:3128"})";

  platform::http::Request req;
  req.method = "POST";
  req.url = "https://user-0:pw-service@example.test/_replicate?q=1";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Basic dXNlcg=="}};
  EXPECT_EQ(DumpRequest(req, &body),
            "POST /_replicate?q=1 HTTP/1.1\r\nHost: example.test\r\n"
            "Content-Type: application/json\r\nAuthorization: [REDACTED]\r\n"
            "Accept-Encoding: gzip\r\n\r\n" +
                masked);

  const platform::http::Response resp =
      OkAnswer({{"Location", "https://user-1:pw-location@example.test/x"}});
  EXPECT_EQ(DumpResponse(resp, &body),
            "HTTP/1.1 200 OK\r\nLocation: https://user-1:xxxxx@example.test/x\r\n\r\n" + masked);
}

// A secret that the cut would split is masked first, so no part of it is shown.
TEST(DumpBodyTest, SecretsAreMaskedBeforeTheCut) {
  struct Row {
    const char* name;
    std::string before;  // the JSON text up to the secret
    std::string secret;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"secret member", R"("api_key":")", "Zq7-member-secret", R"("})"},
      {"headers map", R"("source":{"headers":{"Authorization":")", "Zq7-header-secret", R"("}}})"},
      {"URL password", R"("url":"https://user-1:)", "Zq7-url-secret", R"(@example.test/a"})"},
  };
  const platform::http::Response resp = OkAnswer();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The cut falls three bytes into the secret.
    const std::string start = R"({"pad":")";
    const size_t padding =
        platform::text::kDumpBodyPrefix - 3 - start.size() - 2 - row.before.size();
    std::string body = start + std::string(padding, 'p') + "\"," + row.before;
    ASSERT_EQ(body.size(), platform::text::kDumpBodyPrefix - 3);
    body += row.secret + row.after + std::string(100, ' ');
    const std::string dump = DumpResponse(resp, &body);
    EXPECT_EQ(dump.find("Zq7"), std::string::npos) << dump.substr(dump.size() - 200);
    EXPECT_NE(dump.find("more bytes left out]"), std::string::npos);
  }
}

}  // namespace
}  // namespace core
