// Where a redirect leads: its Location read against the request's URL.

#include <gtest/gtest.h>

#include <string>

#include "platform/http/http.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http {
namespace {

using test_support::CannedResponse;
using test_support::TestServer;

// A 302 after GET /_api/v2/user/capacity/throughput?a=1 is followed to its Location read against
// the request's URL; an empty, blank or fragment-only Location is the request's own URL.
TEST(RedirectLocationTest, ResolvedAgainstTheRequestsURL) {
  TestServer server;
  const std::string authority = server.url().substr(7);
  struct Row {
    const char* name;
    std::string location;
    std::string target;  // what the next request asks for
  };
  const Row rows[] = {
      {"empty", "", "/_api/v2/user/capacity/throughput?a=1"},
      {"blank", "   ", "/_api/v2/user/capacity/throughput?a=1"},
      {"a fragment", "#f", "/_api/v2/user/capacity/throughput?a=1"},
      {"relative", "other", "/_api/v2/user/capacity/other"},
      {"a dot segment", "../up", "/_api/v2/user/up"},
      {"a query", "?q=2", "/_api/v2/user/capacity/throughput?q=2"},
      {"a path", "/root", "/root"},
      {"a network path", "//" + authority + "/net?b=2", "/net?b=2"},
      {"absolute", "http://" + authority + "/full#frag", "/full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server.request_count();
    server.Enqueue(CannedResponse{.status = 302, .headers = {{"Location", row.location}}});
    server.Enqueue(CannedResponse::Text(200, "done"));
    ClientOptions o;
    o.proxy_from_environment = false;
    o.transparent_gzip = false;
    Client client(o);
    auto out = client.Send(Request{
        .url = server.url() + "/_api/v2/user/capacity/throughput?a=1",
        .headers = {{"Authorization", "Bearer token-1"}},
    });
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(out.value.status_code, 200);
    out.value.body->Close();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before + 1].target, row.target);
    EXPECT_EQ(requests[before + 1].Header("Authorization"), "Bearer token-1");
  }
}

}  // namespace
}  // namespace platform::http
