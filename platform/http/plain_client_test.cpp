// The plain client's settings (plain_client.h), each shown on the wire or on the client's socket:
// the limits of connection set-up and of the TLS handshake, keep-alive probes, the idle
// connections kept, the wait for an interim 100, HTTP/1.1 alone. Proxies, certificate checks,
// gzip and the limit of redirects are shown in http_test.cpp.

#include "platform/http/plain_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "testing/net/scripted_server.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http {
namespace {

using test_support::RecordedRequest;
using test_support::net::Answer;
using test_support::net::Connection;
using test_support::net::ScriptedServer;

class PlainClientTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }
  test_support::ScopedEnv env_;
};

// The body of an answer, or the error of the exchange.
std::string BodyOf(error::Outcome<Response> out) {
  if (!out.ok()) return "failed: " + out.error.Message();
  std::string body;
  error::Error e = io::ReadAll(*out.value.body, &body);
  return e ? "failed: " + e.Message() : body;
}

// Takes the connection and says nothing until the server stops: a TLS client waits for the
// answer to its hello.
void Silent(Connection& c) { c.Sleep(std::chrono::minutes(5)); }

// The https URL of a server that speaks plain TCP.
std::string HttpsURL(const ScriptedServer& server) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + "/";
}

// A handshake that gets no answer fails once its limit has passed, with a failure of its own
// kind, long before the connection set-up's limit.
TEST_F(PlainClientTest, ATlsHandshakeWithoutAnswerEndsAtItsLimit) {
  ScriptedServer server(Silent);
  ClientOptions o;
  o.connect_timeout = std::chrono::seconds(60);
  o.tls_handshake_timeout = std::chrono::milliseconds(300);
  Client client(o);
  auto out = client.Send(Request{.url = HttpsURL(server)});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(KindOf(out.error), FailureKind::kTlsHandshakeTimeout);
  EXPECT_EQ(out.error.Message(),
            "Get \"" + HttpsURL(server) + "\": net/http: TLS handshake timeout");
  EXPECT_FALSE(IsFinal(FailureKind::kTlsHandshakeTimeout));
  EXPECT_EQ(server.connection_count(), 1);
}

// The limit is the handshake's alone: an answer that comes later than it, after a handshake within
// it and on the connection used again, is the exchange's answer.
TEST_F(PlainClientTest, TheHandshakeLimitIsNotTheAnswers) {
  ScriptedServer server(
      [](Connection& c) {
        for (RecordedRequest r; c.ReadRequest(&r); r = {}) {
          if (!c.Sleep(std::chrono::milliseconds(600))) return;
          c.Send(Answer(200, "OK", "late"));
        }
      },
      test_support::net::MakeSelfSignedCertificate());
  ClientOptions o;
  o.verify_tls = false;
  o.tls_handshake_timeout = std::chrono::milliseconds(300);
  Client client(o);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(BodyOf(client.Send(Request{.url = server.url() + "/"})), "late");
  }
  EXPECT_EQ(server.connection_count(), 1);
}

// A build with test hooks shortens the limit of every client through the environment.
TEST_F(PlainClientTest, ATestBuildMayShortenTheHandshakeLimit) {
#ifndef PELORIN_TEST_HOOKS
  GTEST_SKIP() << "a build without test hooks reads no limit from the environment";
#endif
  env_.Set("PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS", "200");
  ScriptedServer server(Silent);
  Client client;
  EXPECT_EQ(client.options().tls_handshake_timeout, std::chrono::milliseconds(200));
  auto out = client.Send(Request{.url = HttpsURL(server)});
  EXPECT_EQ(KindOf(out.error), FailureKind::kTlsHandshakeTimeout) << out.error.Message();
}

// A listening socket that accepts no connection and whose queue is full: a connection to it is
// never set up (the kernel drops its SYN).
class FullListener {
 public:
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 0) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::abort();
    }
  }
  ~FullListener() {
    close(filler_);
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

TEST_F(PlainClientTest, ConnectionSetUpEndsAtItsLimit) {
  FullListener listener;
  ClientOptions o;
  o.connect_timeout = std::chrono::milliseconds(300);
  Client client(o);
  auto out =
      client.Send(Request{.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(KindOf(out.error), FailureKind::kTimeout) << out.error.Message();
}

// The client's end of the one connection to port, found among the process's sockets.
int ClientSocketTo(int port) {
  int found = -1;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      found = fd;
    }
  }
  closedir(dir);
  return found;
}

int SocketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

TEST_F(PlainClientTest, KeepAliveProbesEvery30Seconds) {
  ScriptedServer server([](Connection& c) {
    for (RecordedRequest r; c.ReadRequest(&r); r = {}) c.Send(Answer(200, "OK", "kept"));
  });
  Client client;
  EXPECT_EQ(BodyOf(client.Send(Request{.url = server.url() + "/"})), "kept");
  // The connection waits in the client's pool.
  const int fd = ClientSocketTo(server.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 30);
}

// Over TLS the handshake offers HTTP/1.1 alone, and the request is an HTTP/1.1 request.
TEST_F(PlainClientTest, HttpOneOneOnly) {
  ScriptedServer server(
      [](Connection& c) {
        for (RecordedRequest r; c.ReadRequest(&r); r = {}) c.Send(Answer(200, "OK", "one"));
      },
      test_support::net::MakeSelfSignedCertificate());
  ClientOptions o;
  o.verify_tls = false;
  Client client(o);
  auto out = client.Send(Request{.url = server.url() + "/"});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(out.value.http_version, "HTTP/1.1");
  EXPECT_EQ(server.offered_protocols(), std::vector<std::string>{"http/1.1"});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].version, "HTTP/1.1");
}

// A request that asks for an interim 100 (continue) sends its body after a second without one.
TEST_F(PlainClientTest, TheBodyWaitsASecondForAnInterimContinue) {
  std::atomic<int64_t> waited_ms{-1};
  ScriptedServer server([&](Connection& c) {
    const auto start = std::chrono::steady_clock::now();
    RecordedRequest r;
    if (!c.ReadRequest(&r)) return;
    waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
    c.Send(Answer(200, "OK", r.body));
  });
  Client client;
  auto out = client.Send(Request{.method = "PUT",
                                 .url = server.url() + "/",
                                 .headers = {{"Expect", "100-continue"}},
                                 .body = io::FromString("data"),
                                 .content_length = 4});
  EXPECT_EQ(BodyOf(std::move(out)), "data");
  EXPECT_GE(waited_ms.load(), 900);
}

// Loopback servers that hold every request until `expected` requests have arrived over all of
// them, then answer each; they count the connections that the client closed.
class HeldAnswers {
 public:
  HeldAnswers(int servers, int expected) : expected_(expected) {
    for (int i = 0; i < servers; ++i) {
      servers_.push_back(std::make_unique<ScriptedServer>([this](Connection& c) { Serve(c); }));
    }
  }
  const ScriptedServer& server(int i) const { return *servers_[static_cast<size_t>(i)]; }
  // Waits (at most a hang guard's time) until at least n connections were closed by the client.
  int WaitForClosed(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_ >= n; });
    return closed_;
  }

 private:
  void Serve(Connection& c) {
    for (RecordedRequest r; c.ReadRequest(&r); r = {}) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= expected_; });
      }
      c.Send(Answer(200, "OK", "held"));
    }
    std::lock_guard<std::mutex> lock(mu_);
    ++closed_;
    cv_.notify_all();
  }

  const int expected_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int closed_ = 0;
  // Last: the servers end before what they read.
  std::vector<std::unique_ptr<ScriptedServer>> servers_;
};

// Sends one request to each URL at once, each on a connection of its own, and reads the answers.
void SendAtOnce(Client& client, const std::vector<std::string>& urls) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (const std::string& url : urls) {
    threads.emplace_back([&client, &good, url] {
      auto out = client.Send(Request{.url = url});
      std::string body;
      if (out.ok() && io::ReadAll(*out.value.body, &body).ok() && body == "held") ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), static_cast<int>(urls.size()));
}

// One more connection to a host than the client keeps idle for it: once all are idle, the client
// closes one of them and keeps the others, which the next requests use.
TEST_F(PlainClientTest, IdleConnectionsKeptPerHost) {
  const int per_host = IdleConnectionsPerHost();
  ASSERT_GE(per_host, 2);
  HeldAnswers held(1, per_host + 1);
  Client client;
  SendAtOnce(client, std::vector<std::string>(static_cast<size_t>(per_host) + 1,
                                              held.server(0).url() + "/"));
  EXPECT_EQ(held.WaitForClosed(1), 1);
  EXPECT_EQ(held.server(0).connection_count(), per_host + 1);
}

// One more idle connection than the client keeps in all, to hosts that each keep fewer than
// their limit: the client closes one of them.
TEST_F(PlainClientTest, IdleConnectionsKeptInAll) {
  const int per_host = IdleConnectionsPerHost() - 1;
  const int connections = kPlainClient.max_idle_connections + 1;
  const int servers = (connections + per_host - 1) / per_host;
  HeldAnswers held(servers, connections);
  std::vector<std::string> urls;
  for (int i = 0; i < connections; ++i) urls.push_back(held.server(i % servers).url() + "/");
  Client client;
  SendAtOnce(client, urls);
  EXPECT_EQ(held.WaitForClosed(1), 1);
}

// A connection idle for longer than the idle limit is closed and not used again; one used again
// within it stays.
TEST_F(PlainClientTest, AnIdleConnectionIsClosedAfterTheIdleLimit) {
  std::atomic<int> closed{0};
  ScriptedServer server([&closed](Connection& c) {
    for (RecordedRequest r; c.ReadRequest(&r); r = {}) c.Send(Answer(200, "OK", "x"));
    ++closed;
  });
  ClientOptions o;
  o.idle_timeout = std::chrono::milliseconds(300);
  Client client(o);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(BodyOf(client.Send(Request{.url = server.url()})), "x");
  EXPECT_EQ(server.connection_count(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(BodyOf(client.Send(Request{.url = server.url()})), "x");
  EXPECT_EQ(server.connection_count(), 2);
  for (int i = 0; i < 1000 && closed.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(closed.load(), 1);
}

}  // namespace
}  // namespace platform::http
