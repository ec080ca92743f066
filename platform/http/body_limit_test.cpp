// The bound on answer bodies, over a loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/http/http.h"
#include "testing/gzip_bomb.h"
#include "testing/test_server.h"

namespace platform::http {
namespace {

using test_support::CannedResponse;
using test_support::TestServer;
using ::testing::HasSubstr;

// 65536 bytes, the number the failure text is checked for.
constexpr int64_t kLimit = 64 * 1024;

// Ignoring the environment's proxy settings keeps the requests on the loopback server.
Client BoundedClient(int64_t limit = kLimit) {
  ClientOptions o;
  o.proxy_from_environment = false;
  o.max_body_bytes = limit;
  return Client(o);
}

struct ReadOutcome {
  std::string body;
  error::Error error;
};

// Sending must succeed even for a body past the bound, because the bound acts only while the body
// is read.
ReadOutcome SendAndRead(Client& client, const std::string& url) {
  Request req;
  req.url = url;
  auto sent = client.Send(std::move(req));
  EXPECT_TRUE(sent.ok()) << sent.error.Message();
  ReadOutcome out;
  // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used where a value is
  // returned, so this line keeps a failed send from reaching the body.
  if (!sent.ok()) return out;
  out.error = io::ReadAll(*sent.value.body, &out.body);
  return out;
}

// One answer from a fresh server, read through a bounded client.
ReadOutcome ServeOnce(const CannedResponse& answer) {
  // The server stays in scope until the body has been read, as the client reads it from the
  // connection.
  TestServer server;
  server.Enqueue(answer);
  Client client = BoundedClient();
  return SendAndRead(client, server.url() + "/x");
}

// expanded is the size after decoding. The Content-Encoding header is what makes the client gunzip
// the body.
CannedResponse Gzipped(int status, uint64_t expanded) {
  CannedResponse r = CannedResponse::Text(status, test_support::GzipOfRepeatedByte(expanded));
  r.headers.push_back({"Content-Encoding", "gzip"});
  return r;
}

TEST(BodyLimitTest, BodiesUpToTheBoundArriveWhole) {
  struct Row {
    const char* name;
    CannedResponse answer;
    size_t size;
  };
  // At the bound exactly, the reader still asks for one byte more, gets none, and sees a normal
  // end.
  const Row rows[] = {
      {"empty", CannedResponse::Text(200, ""), 0},
      {"one under", CannedResponse::Text(200, std::string(kLimit - 1, 'a')), kLimit - 1},
      {"at the bound", CannedResponse::Text(200, std::string(kLimit, 'a')), kLimit},
      {"gzip at the bound", Gzipped(200, kLimit), kLimit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadOutcome r = ServeOnce(row.answer);
    EXPECT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(r.body.size(), row.size);
  }
}

TEST(BodyLimitTest, ABodyPastTheBoundFailsWithTheBoundInItsText) {
  struct Row {
    const char* name;
    CannedResponse answer;
  };
  // The gzip cases expand far past the bound from a few kilobytes: the decoded bytes count.
  const Row rows[] = {
      {"one over", CannedResponse::Text(200, std::string(kLimit + 1, 'a'))},
      {"large plain", CannedResponse::Text(200, std::string(4 * kLimit, 'a'))},
      {"gzip one over", Gzipped(200, kLimit + 1)},
      {"gzip bomb", Gzipped(200, 32ull << 20)},
      {"gzip bomb error answer", Gzipped(500, 32ull << 20)},
  };
  // 32ull << 20 is 33554432 bytes, 512 times the bound. The row with status 500 shows that error
  // answers are bounded too.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadOutcome r = ServeOnce(row.answer);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(KindOf(r.error), FailureKind::kBodyTooLarge);
    EXPECT_THAT(r.error.Message(), HasSubstr("larger than 65536 bytes"));
    // Bytes read before the failure may remain in the body, but never more than the bound.
    EXPECT_LE(r.body.size(), static_cast<size_t>(kLimit));
  }
}

TEST(BodyLimitTest, NoBoundByDefaultAndTheConnectionServesAgainAfterAFailure) {
  TestServer server;
  server.Enqueue(CannedResponse::Text(200, std::string(4 * kLimit, 'a')));
  // Default options set no bound, so 262144 bytes arrive whole.
  Client unbounded;
  ReadOutcome whole = SendAndRead(unbounded, server.url() + "/x");
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.body.size(), static_cast<size_t>(4 * kLimit));

  Client client = BoundedClient();
  server.Enqueue(CannedResponse::Text(200, std::string(4 * kLimit, 'a')));
  server.Enqueue(CannedResponse::Json(200, R"({"ok":true})"));
  // The same client sends both requests: the failed read closes its exchange, and the next one
  // must still get its own answer, with no bytes left over from the large body.
  EXPECT_TRUE(SendAndRead(client, server.url() + "/big").error);
  ReadOutcome next = SendAndRead(client, server.url() + "/small");
  EXPECT_FALSE(next.error) << next.error.Message();
  EXPECT_EQ(next.body, R"({"ok":true})");
}

}  // namespace
}  // namespace platform::http
