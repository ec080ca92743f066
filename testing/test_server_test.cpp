#include "testing/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace test_support {
namespace {

// Sends raw bytes to the server and returns everything it answers until it closes.
std::string RawExchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(TestServerTest, RecordsRawRequestAndAnswersFromQueue) {
  TestServer server;
  server.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  std::string answer = RawExchange(
      server.port(),
      "POST /db/a%2Fb?x=1 HTTP/1.1\r\nHost: h\r\nX-Mixed-Case: v\r\nContent-Length: 3\r\n"
      "Connection: close\r\n\r\nabc");
  EXPECT_EQ(answer.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\n{\"ok\":true}"), std::string::npos);
  RecordedRequest r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/db/a%2Fb");
  EXPECT_EQ(r.query, "x=1");
  EXPECT_EQ(r.headers[1].first, "X-Mixed-Case");
  EXPECT_EQ(r.Header("x-mixed-case").value_or(""), "v");
  EXPECT_EQ(r.body, "abc");
}

TEST(TestServerTest, ReadsChunkedBodiesAndFallsBackTo404) {
  TestServer server;
  std::string answer =
      RawExchange(server.port(),
                  "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                  "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
  EXPECT_EQ(server.last().body, "abcde");
}

TEST(TestServerTest, HandlerAndCloseMidBody) {
  TestServer server;
  auto server_handling = server.SetHandler([](const RecordedRequest& r) {
    CannedResponse c = CannedResponse::Text(200, "0123456789");
    if (r.path == "/cut") c.close_after_body_bytes = 4;
    return c;
  });
  std::string answer = RawExchange(server.port(), "GET /cut HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 4), "0123");
}

// A handler answers while its scope lives; the end of a scope takes out only its own handler.
TEST(TestServerTest, AHandlerAnswersWhileItsScopeLives) {
  TestServer server;
  const std::string get = "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n";
  {
    auto first = server.SetHandler(
        [](const RecordedRequest&) { return CannedResponse::Text(200, "first"); });
    EXPECT_TRUE(RawExchange(server.port(), get).ends_with("first"));
    auto second = server.SetHandler(
        [](const RecordedRequest&) { return CannedResponse::Text(200, "second"); });
    first = HandlerScope();  // ends the first scope: the second handler stays
    EXPECT_TRUE(RawExchange(server.port(), get).ends_with("second"));
  }
  EXPECT_EQ(RawExchange(server.port(), get).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

// The end of a scope waits for a handler call that is running, so that nothing the handler reads
// dies under it; the server outliving the scope or the scope outliving the server both work.
TEST(TestServerTest, TheEndOfAScopeWaitsForTheRunningCall) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false, ended = false;
  auto server = std::make_unique<TestServer>();
  auto scope = std::make_unique<HandlerScope>(server->SetHandler([&](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return CannedResponse::Text(200, "late");
  }));
  std::string answer;
  std::thread client(
      [&] { answer = RawExchange(server->port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"); });
  std::thread ender;
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return entered; }));
    ender = std::thread([&] {
      scope.reset();
      std::lock_guard<std::mutex> done(mu);
      ended = true;
      cv.notify_all();
    });
    // The scope cannot end while the call runs.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return ended; }));
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return ended; }));
  }
  ender.join();
  client.join();
  EXPECT_TRUE(answer.ends_with("late")) << answer;

  // A scope that outlives its server ends without a server to reach.
  HandlerScope left =
      server->SetHandler([](const RecordedRequest&) { return CannedResponse::Text(200, ""); });
  server.reset();
}

TEST(ScopedEnvTest, RestoresPreviousValues) {
  ::setenv("PELORIN_TEST_VAR", "before", 1);
  ::unsetenv("PELORIN_TEST_UNSET");
  {
    ScopedEnv env;
    env.Set("PELORIN_TEST_VAR", "during");
    env.Set("PELORIN_TEST_UNSET", "x");
    EXPECT_STREQ(std::getenv("PELORIN_TEST_VAR"), "during");
  }
  EXPECT_STREQ(std::getenv("PELORIN_TEST_VAR"), "before");
  EXPECT_EQ(std::getenv("PELORIN_TEST_UNSET"), nullptr);
}

}  // namespace
}  // namespace test_support
