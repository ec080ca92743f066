// Dumps show a bounded prefix of a body, so that a large or hostile answer cannot flood a trace.
#include <gtest/gtest.h>

#include <string>

#include "core/base_service.h"
#include "platform/text/bounded.h"

namespace core {
namespace {

TEST(DumpBodyTest, DumpsShowABoundedPrefixOfTheirBody) {
  const std::string small = R"({"ok":true})";
  const std::string large(platform::text::kDumpBodyPrefix + 5000, 'b');
  const std::string shown =
      std::string(platform::text::kDumpBodyPrefix, 'b') + "... [5000 more bytes left out]";

  platform::http::Response resp;
  resp.status_code = 200;
  resp.reason = "OK";
  resp.headers = {{"Content-Type", "application/json"}};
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

}  // namespace
}  // namespace core
