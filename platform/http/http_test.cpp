#include "platform/http/http.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gzip/gzip.h"
#include "platform/http/checks.h"
#include "platform/http/transfer.h"
#include "platform/text/bounded.h"
#include "testing/choppy_reader.h"
#include "testing/net/scripted_server.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http {
namespace {

using test_support::CannedResponse;
using test_support::RecordedRequest;
using test_support::TestServer;
using test_support::net::Answer;
using test_support::net::Connection;
using test_support::net::ScriptedServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> HeaderNames(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers) names.push_back(k);
  return names;
}

std::string ReadBody(const Response& r) {
  std::string out;
  EXPECT_TRUE(io::ReadAll(*r.body, &out).ok());
  return out;
}

using test_support::ChoppyReader;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }
  test_support::ScopedEnv env_;
};

ClientOptions Plain() {
  ClientOptions o;
  o.transparent_gzip = false;
  return o;
}

TEST_F(HttpTest, HeadersGoOutAsWrittenAndNothingIsAdded) {
  TestServer server;
  CannedResponse answer = CannedResponse::Text(200, "hi");
  answer.headers.push_back({"X-MiXed-Case", "v"});
  answer.headers.push_back({"Set-Thing", "a"});
  answer.headers.push_back({"Set-Thing", "b"});
  server.Enqueue(answer);
  Client client(Plain());
  Request req;
  req.url = server.url() + "/db?q=1";
  req.headers = {
      {"X-Custom-Name", "a"}, {"x-lower", "b"}, {"X-Rep", "1"}, {"X-Rep", "2"}, {"X-Empty", ""}};
  auto out = client.Send(req);
  ASSERT_TRUE(out.ok()) << out.error.Message();
  RecordedRequest got = server.last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/db?q=1");
  EXPECT_EQ(got.version, "HTTP/1.1");
  EXPECT_THAT(HeaderNames(got),
              ElementsAre("Host", "X-Custom-Name", "x-lower", "X-Rep", "X-Rep", "X-Empty"));
  EXPECT_EQ(got.headers[3].second, "1");
  EXPECT_EQ(got.headers[4].second, "2");
  EXPECT_EQ(got.headers[5].second, "");

  const Response& r = out.value;
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.http_version, "HTTP/1.1");
  EXPECT_EQ(FindHeader(r.headers, "x-mixed-case"), "v");
  EXPECT_THAT(FindHeaders(r.headers, "set-thing"), ElementsAre("a", "b"));
  bool name_as_received = false;
  for (const auto& h : r.headers) name_as_received |= h.name == "X-MiXed-Case";
  EXPECT_TRUE(name_as_received);
  EXPECT_EQ(ReadBody(r), "hi");
}

// The rows go one after the other through one client, so each exchange runs on the pooled handle
// of the one before: the order puts each method and framing after ones that set other options.
TEST_F(HttpTest, BodyFraming) {
  struct Case {
    const char* name;
    const char* method;
    bool chunked;
    bool with_body;
    std::optional<std::string> content_length;
    std::optional<std::string> transfer_encoding;
    std::string body;
  };
  const Case cases[] = {
      {"declared length", "POST", false, true, "11", std::nullopt, "hello world"},
      {"chunked stream", "PUT", true, true, std::nullopt, "chunked", "hello world"},
      {"put without body", "PUT", false, false, "0", std::nullopt, ""},
      {"post without body", "POST", false, false, "0", std::nullopt, ""},
      {"chunked post after an empty one", "POST", true, true, std::nullopt, "chunked", "again"},
      {"head after a body", "HEAD", false, false, std::nullopt, std::nullopt, ""},
      {"patch after head", "PATCH", false, true, "5", std::nullopt, "patch"},
      {"delete without body", "DELETE", false, false, std::nullopt, std::nullopt, ""},
      {"head after a custom method", "HEAD", false, false, std::nullopt, std::nullopt, ""},
      {"get without body", "GET", false, false, std::nullopt, std::nullopt, ""},
  };
  TestServer server;
  auto server_handling =
      server.SetHandler([](const RecordedRequest&) { return CannedResponse::Text(200, "ok"); });
  Client client(Plain());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    req.url = server.url() + "/doc";
    if (c.with_body) {
      req.body = std::make_shared<ChoppyReader>(c.body);
      if (!c.chunked) req.content_length = static_cast<int64_t>(c.body.size());
    }
    auto out = client.Send(req);
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(ReadBody(out.value), std::string(c.method) == "HEAD" ? "" : "ok");
    RecordedRequest got = server.last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.Header("Content-Length"), c.content_length);
    EXPECT_EQ(got.Header("Transfer-Encoding"), c.transfer_encoding);
    EXPECT_EQ(got.Header("Content-Type"), std::nullopt);
    EXPECT_EQ(got.Header("Expect"), std::nullopt);
    EXPECT_EQ(got.Header("Accept"), std::nullopt);
  }
}

TEST_F(HttpTest, RequestBodyIsClosedAfterSending) {
  TestServer server;
  server.Enqueue(CannedResponse::Text(201, ""));
  Client client(Plain());
  auto body = std::make_shared<ChoppyReader>("abc");
  Request req{.method = "POST", .url = server.url() + "/", .body = body, .content_length = 3};
  auto out = client.Send(req);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(ReadBody(out.value), "");
  EXPECT_TRUE(body->closed);
}

TEST_F(HttpTest, FailingRequestBodyStream) {
  TestServer server;
  Client client(Plain());
  Request req{.method = "POST",
              .url = server.url() + "/x",
              .body = std::make_shared<ChoppyReader>("abcdef", "disk on fire")};
  auto out = client.Send(req);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(KindOf(out.error), FailureKind::kBodyRead);
  EXPECT_EQ(out.error.Message(), "Post \"" + server.url() + "/x\": disk on fire");
}

TEST_F(HttpTest, ShortRequestBodyForItsDeclaredLength) {
  TestServer server;
  Client client(Plain());
  Request req{.method = "PUT",
              .url = server.url() + "/x",
              .body = std::make_shared<ChoppyReader>("abc"),
              .content_length = 10};
  auto out = client.Send(req);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(KindOf(out.error), FailureKind::kBodyRead);
  EXPECT_EQ(out.error.Message(),
            "Put \"" + server.url() + "/x\": http: ContentLength=10 with Body length 3");
}

TEST_F(HttpTest, RefusedHeadersAreNeverSent) {
  struct Case {
    const char* name;
    Header header;
    std::string cause;
  };
  const Case cases[] = {
      {"line feed", {"X-A", "a\nInjected: 1"}, R"(net/http: invalid header field value for "X-A")"},
      {"carriage return", {"X-B", "a\rb"}, R"(net/http: invalid header field value for "X-B")"},
      {"nul", {"X-C", std::string("a\0b", 3)}, R"(net/http: invalid header field value for "X-C")"},
      {"name with blank", {"Bad Name", "v"}, R"(net/http: invalid header field name "Bad Name")"},
      {"name with colon", {"X:Y", "v"}, R"(net/http: invalid header field name "X:Y")"},
      {"empty name", {"", "v"}, R"(net/http: invalid header field name "")"},
  };
  TestServer server;
  Client client(Plain());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckHeader(c.header.name, c.header.value).Message(), c.cause);
    Request req{.url = server.url() + "/x", .headers = {{"X-Fine", "1"}, c.header}};
    auto out = client.Send(req);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kInvalidRequest);
    EXPECT_EQ(out.error.Message(), "Get \"" + server.url() + "/x\": " + c.cause);
  }
  EXPECT_TRUE(CheckHeader("X-Tab", "a\tb").ok());
  EXPECT_EQ(server.request_count(), 0u);
}

// A method that is no HTTP token is refused before anything is sent; the same check stands alone.
TEST_F(HttpTest, RefusedMethodsAreNeverSent) {
  struct Case {
    std::string method;
    bool sent;
  };
  const Case cases[] = {
      {"GET", true},
      {"PROPFIND", true},
      {"M-SEARCH", true},
      {"GE T", false},
      {"GET\r\nX-Injected: 1", false},
      {"P\xc3\xbcT", false},
      {"GET/1", false},
      {std::string("G\0T", 3), false},
  };
  TestServer server;
  Client client(Plain());
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(CheckMethod(c.method).ok(), c.sent);
    auto out = client.Send(Request{.method = c.method, .url = server.url() + "/x"});
    if (c.sent) {
      ASSERT_TRUE(out.ok()) << out.error.Message();
      out.value.body->Close();
      ++sent;
      EXPECT_EQ(server.last().method, c.method);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(KindOf(out.error), FailureKind::kInvalidRequest);
      EXPECT_NE(out.error.Message().find("net/http: invalid method "), std::string::npos)
          << out.error.Message();
      EXPECT_EQ(KindOf(CheckMethod(c.method)), FailureKind::kInvalidRequest);
    }
    EXPECT_EQ(server.request_count(), sent);
  }
}

TEST_F(HttpTest, DotSegmentsReachTheServerUnchanged) {
  TestServer server;
  auto server_handling =
      server.SetHandler([](const RecordedRequest&) { return CannedResponse::Text(200, ""); });
  Client client(Plain());
  for (const char* path : {"/db/../x", "/db/%2E%2E", "/db/./y", "/a%2Fb/%2e%2e/c"}) {
    SCOPED_TRACE(path);
    auto out = client.Send(Request{.url = server.url() + path});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(server.last().target, path);
  }
}

TEST_F(HttpTest, ConnectionRefused) {
  int port;
  {
    TestServer gone;
    port = gone.port();
  }
  Client client(Plain());
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto out = client.Send(Request{.url = url});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(KindOf(out.error), FailureKind::kConnect);
  EXPECT_THAT(out.error.Message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(out.error.Message(), HasSubstr("onnect"));
}

TEST_F(HttpTest, OnlyHttpAndHttpsSchemes) {
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"file:///etc/passwd", R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {"FTP://host/x", R"(Get "FTP://host/x": unsupported protocol scheme "ftp")"},
      {"ftp://user:secret@host/x",
       R"(Get "ftp://user:xxxxx@host/x": unsupported protocol scheme "ftp")"},
      {"/relative/path", R"(Get "/relative/path": unsupported protocol scheme "")"},
      // The scheme as libcurl reads one, whatever it starts with; never one libcurl would guess.
      {"localhost:5984/x", R"(Get "localhost:5984/x": unsupported protocol scheme "localhost")"},
      {"127.0.0.1:5984/x", R"(Get "127.0.0.1:5984/x": unsupported protocol scheme "127.0.0.1")"},
      {"1http://host/x", R"(Get "1http://host/x": unsupported protocol scheme "1http")"},
  };
  Client client(Plain());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto out = client.Send(Request{.url = c.url});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kUnsupportedScheme);
    EXPECT_EQ(out.error.Message(), c.text);
  }
}

TEST_F(HttpTest, ErrorTextsMaskUserInformation) {
  int port;
  {
    TestServer gone;
    port = gone.port();
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The password as a URL parser reads it: up to the last '@' of the authority, whatever bytes it
  // holds, also those that would end a URL in free text (a blank, a quote).
  const std::pair<std::string, std::string> passwords[] = {
      {"hunter2", "hunter2"}, {"pw ss", "pw ss"}, {"pw\"ss", "ss"}, {"p@ss", "p@ss"}};
  Client client(Plain());
  for (const auto& [password, piece] : passwords) {
    SCOPED_TRACE(password);
    auto out = client.Send(Request{.url = "http://admin:" + password + "@" + host + "/"});
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(out.error.Message(), StartsWith("Get \"http://admin:xxxxx@" + host + "/\": "));
    EXPECT_THAT(out.error.Message(), ::testing::Not(HasSubstr(piece)));
  }
}

TEST_F(HttpTest, SelfSignedCertificate) {
  auto identity = test_support::net::MakeSelfSignedCertificate();
  ScriptedServer server(
      [](Connection& c) {
        RecordedRequest r;
        while (c.ReadRequest(&r)) c.Send(Answer(200, "OK", "secure"));
      },
      identity);
  {
    Client client(Plain());
    auto out = client.Send(Request{.url = server.url() + "/"});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kUnknownAuthority);
    EXPECT_TRUE(IsCertificateFailure(out.error));
    EXPECT_EQ(out.error.Message(),
              "Get \"" + server.url() + "/\": SSL certificate problem: self-signed certificate");
  }
  {
    ClientOptions o = Plain();
    o.verify_tls = false;
    Client client(o);
    auto out = client.Send(Request{.url = server.url() + "/"});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(ReadBody(out.value), "secure");
  }
}

TEST(CertificateFailureKindTest, ChainProblemsAreUnknownAuthorities) {
  struct Case {
    long verify_result;
    FailureKind kind;
  };
  const Case cases[] = {
      {18, FailureKind::kUnknownAuthority},    // self-signed leaf
      {19, FailureKind::kUnknownAuthority},    // self-signed in chain
      {20, FailureKind::kUnknownAuthority},    // issuer not found locally
      {2, FailureKind::kUnknownAuthority},     // issuer not found
      {21, FailureKind::kUnknownAuthority},    // leaf signature unverifiable
      {27, FailureKind::kUnknownAuthority},    // not trusted
      {10, FailureKind::kCertificateInvalid},  // expired
      {9, FailureKind::kCertificateInvalid},   // not yet valid
      {0, FailureKind::kCertificateInvalid},   // chain fine, host name wrong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verify_result);
    EXPECT_EQ(internal::CertificateFailureKind(c.verify_result), c.kind);
  }
}

TEST_F(HttpTest, TransparentGzip) {
  TestServer server;
  Client client;  // transparent gzip on
  CannedResponse zipped = CannedResponse::Json(200, gzip::Compress(R"({"ok":true})"));
  zipped.headers.push_back({"Content-Encoding", "gzip"});

  server.Enqueue(zipped);
  auto out = client.Send(Request{.url = server.url() + "/a"});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(server.last().Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(ReadBody(out.value), R"({"ok":true})");
  EXPECT_EQ(FindHeader(out.value.headers, "Content-Encoding"), std::nullopt);
  EXPECT_EQ(FindHeader(out.value.headers, "Content-Length"), std::nullopt);

  // A caller that asks for an encoding itself gets the bytes as sent.
  server.Enqueue(zipped);
  out = client.Send(Request{.url = server.url() + "/b", .headers = {{"Accept-Encoding", "gzip"}}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(ReadBody(out.value), gzip::Compress(R"({"ok":true})"));
  EXPECT_EQ(FindHeader(out.value.headers, "Content-Encoding"), "gzip");

  // Neither HEAD nor a Range request asks for gzip.
  server.Enqueue(CannedResponse::Text(200, "x"));
  ASSERT_TRUE(client.Send(Request{.method = "HEAD", .url = server.url() + "/c"}).ok());
  EXPECT_EQ(server.last().Header("Accept-Encoding"), std::nullopt);
  server.Enqueue(CannedResponse::Text(206, "x"));
  ASSERT_TRUE(
      client.Send(Request{.url = server.url() + "/d", .headers = {{"Range", "bytes=0-0"}}}).ok());
  EXPECT_EQ(server.last().Header("Accept-Encoding"), std::nullopt);

  // A broken gzip body fails when read.
  CannedResponse broken = CannedResponse::Text(200, "not gzip at all");
  broken.headers.push_back({"Content-Encoding", "gzip"});
  server.Enqueue(broken);
  out = client.Send(Request{.url = server.url() + "/e"});
  ASSERT_TRUE(out.ok());
  std::string body;
  EXPECT_EQ(io::ReadAll(*out.value.body, &body).Message(), "gzip: invalid header");
}

TEST_F(HttpTest, HeadAnswerHasNoBody) {
  TestServer server;
  server.Enqueue(CannedResponse::Text(200, "twelve bytes"));
  Client client(Plain());
  auto out = client.Send(Request{.method = "HEAD", .url = server.url() + "/"});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(FindHeader(out.value.headers, "Content-Length"), "12");
  EXPECT_EQ(ReadBody(out.value), "");
  EXPECT_EQ(server.last().method, "HEAD");
}

TEST_F(HttpTest, LargeBodyStreamsThrough) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  TestServer server;
  server.Enqueue(CannedResponse::Text(200, big));
  Client client(Plain());
  auto out = client.Send(Request{.url = server.url() + "/big"});
  ASSERT_TRUE(out.ok());
  std::string got;
  char buf[1000];
  for (;;) {
    io::ReadResult r = out.value.body->Read(buf, sizeof buf);
    ASSERT_TRUE(r.error.ok()) << r.error.Message();
    if (r.n == 0) break;
    got.append(buf, r.n);
  }
  EXPECT_TRUE(got == big) << got.size();
}

// Sends the head and the first part of a long body, then waits until the server stops.
void HalfBody(Connection& c) {
  RecordedRequest r;
  if (!c.ReadRequest(&r)) return;
  c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
  c.Sleep(std::chrono::seconds(30));
}

TEST_F(HttpTest, CancelWhileReadingTheBody) {
  ScriptedServer server(HalfBody);
  Client client(Plain());
  auto ctx = context::Context::WithCancel(context::Context::Background());
  auto out = client.Send(Request{.url = server.url() + "/", .ctx = ctx});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  char buf[100];
  io::ReadResult first = out.value.body->Read(buf, sizeof buf);
  ASSERT_TRUE(first.error.ok());
  EXPECT_EQ(std::string(buf, first.n), "first part");
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx->Cancel();
  });
  io::ReadResult next = out.value.body->Read(buf, sizeof buf);
  canceller.join();
  EXPECT_EQ(next.n, 0u);
  EXPECT_EQ(next.error.Message(), "context canceled");
  EXPECT_EQ(KindOf(next.error), FailureKind::kCanceled);
}

TEST_F(HttpTest, CancelAndDeadlineWhileAwaitingTheAnswer) {
  TestServer server;
  auto server_handling = server.SetHandler([](const RecordedRequest&) {
    CannedResponse r = CannedResponse::Text(200, "late");
    r.delay = std::chrono::seconds(10);
    return r;
  });
  Client client(Plain());
  {
    auto ctx = context::Context::WithCancel(context::Context::Background());
    std::thread canceller([&] {
      server.WaitForRequests(1);
      ctx->Cancel();
    });
    auto out = client.Send(Request{.url = server.url() + "/slow", .ctx = ctx});
    canceller.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kCanceled);
    EXPECT_EQ(out.error.Message(), "Get \"" + server.url() + "/slow\": context canceled");
  }
  {
    auto ctx = context::Context::WithTimeout(context::Context::Background(),
                                             std::chrono::milliseconds(100));
    auto out = client.Send(Request{.method = "DELETE", .url = server.url() + "/slow", .ctx = ctx});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kDeadlineExceeded);
    EXPECT_EQ(out.error.Message(),
              "Delete \"" + server.url() + "/slow\": context deadline exceeded");
  }
  {
    auto ctx = context::Context::WithCancel(context::Context::Background());
    ctx->Cancel();
    size_t before = server.request_count();
    auto out = client.Send(Request{.url = server.url() + "/never", .ctx = ctx});
    EXPECT_EQ(KindOf(out.error), FailureKind::kCanceled);
    EXPECT_EQ(server.request_count(), before);
  }
}

TEST_F(HttpTest, ClientTimeLimits) {
  ScriptedServer server(HalfBody);
  {
    ClientOptions o = Plain();
    o.stall_timeout = std::chrono::milliseconds(200);
    Client client(o);
    auto out = client.Send(Request{.url = server.url() + "/"});
    ASSERT_TRUE(out.ok());
    std::string body;
    error::Error e = io::ReadAll(*out.value.body, &body);
    EXPECT_EQ(body, "first part");
    EXPECT_EQ(KindOf(e), FailureKind::kTimeout);
    EXPECT_EQ(e.Message(), "Get \"" + server.url() + "/\": no data received for 200ms");
  }
  {
    ClientOptions o = Plain();
    o.timeout = std::chrono::milliseconds(300);
    Client client(o);
    auto out = client.Send(Request{.url = server.url() + "/"});
    ASSERT_TRUE(out.ok());
    std::string body;
    error::Error e = io::ReadAll(*out.value.body, &body);
    EXPECT_EQ(KindOf(e), FailureKind::kTimeout);
    EXPECT_EQ(e.Message(),
              "Get \"" + server.url() + "/\": Client.Timeout exceeded while reading body");
  }
  {
    TestServer slow;
    CannedResponse late = CannedResponse::Text(200, "late");
    late.delay = std::chrono::seconds(10);
    slow.Enqueue(late);
    ClientOptions o = Plain();
    o.timeout = std::chrono::milliseconds(200);
    Client client(o);
    auto out = client.Send(Request{.url = slow.url() + "/"});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kTimeout);
    EXPECT_EQ(out.error.Message(),
              "Get \"" + slow.url() + "/\": Client.Timeout exceeded while awaiting headers");
  }
}

TEST_F(HttpTest, ConnectionClosedMidBody) {
  TestServer server;
  CannedResponse cut = CannedResponse::Text(200, std::string(500, 'z'));
  cut.close_after_body_bytes = 100;
  server.Enqueue(cut);
  Client client(Plain());
  auto out = client.Send(Request{.url = server.url() + "/"});
  ASSERT_TRUE(out.ok());
  std::string body;
  error::Error e = io::ReadAll(*out.value.body, &body);
  EXPECT_EQ(body, std::string(100, 'z'));
  ASSERT_FALSE(e.ok());
  EXPECT_THAT(e.Message(), StartsWith("Get \"" + server.url() + "/\": "));
}

TEST_F(HttpTest, ClosingTheBodyEarlyEndsTheExchange) {
  ScriptedServer server(HalfBody);
  Client client(Plain());
  auto out = client.Send(Request{.url = server.url() + "/"});
  ASSERT_TRUE(out.ok());
  out.value.body->Close();
  char buf[10];
  io::ReadResult r = out.value.body->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 0u);
  // The next request needs a connection of its own.
  auto again = client.Send(Request{.url = server.url() + "/"});
  ASSERT_TRUE(again.ok());
  again.value.body->Close();
  EXPECT_EQ(server.connection_count(), 2);
}

TEST_F(HttpTest, Redirects) {
  TestServer server;
  auto server_handling = server.SetHandler([](const RecordedRequest& r) {
    CannedResponse c;
    if (r.path == "/loop") {
      c.status = 302;
      c.headers = {{"Location", "/loop"}};
    } else if (r.path == "/three") {
      c.status = 301;
      c.headers = {{"Location", "/two"}};
    } else if (r.path == "/two") {
      c.status = 302;
      c.headers = {{"Location", "/one"}};
    } else if (r.path == "/one") {
      c.status = 303;
      c.headers = {{"Location", "/final"}};
    } else if (r.path == "/keep") {
      c.status = 307;
      c.headers = {{"Location", "/final"}};
    } else {
      c = CannedResponse::Text(200, "landed " + r.method + " " + r.body);
    }
    return c;
  });
  Client client(Plain());

  auto out = client.Send(Request{.url = server.url() + "/loop"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(KindOf(out.error), FailureKind::kTooManyRedirects);
  EXPECT_EQ(out.error.Message(), "Get \"" + server.url() + "/loop\": stopped after 10 redirects");
  EXPECT_EQ(server.request_count(), 11u);

  // GET follows 301, 302 and 303 to the end.
  out = client.Send(Request{.url = server.url() + "/three"});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(out.value.status_code, 200);
  EXPECT_EQ(ReadBody(out.value), "landed GET ");

  // A POST is not turned into a GET by a 301: the 301 itself is the answer.
  const size_t before = server.request_count();
  out = client.Send(Request{.method = "POST",
                            .url = server.url() + "/three",
                            .body = io::FromString("data"),
                            .content_length = 4});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(out.value.status_code, 301);
  EXPECT_EQ(FindHeader(out.value.headers, "Location"), "/two");
  EXPECT_EQ(server.request_count(), before + 1);

  // A 303 fetches the answer of a write with GET, also after a body that cannot be sent again.
  out = client.Send(Request{.method = "POST",
                            .url = server.url() + "/one",
                            .body = std::make_shared<ChoppyReader>("data"),
                            .content_length = 4});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(out.value.status_code, 200);
  EXPECT_EQ(ReadBody(out.value), "landed GET ");

  out = client.Send(Request{.method = "PUT",
                            .url = server.url() + "/keep",
                            .body = io::FromString("data"),
                            .content_length = 4});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(ReadBody(out.value), "landed PUT data");

  // A stream body cannot be sent twice: the 307 itself is the answer.
  out = client.Send(Request{.method = "PUT",
                            .url = server.url() + "/keep",
                            .body = std::make_shared<ChoppyReader>("data"),
                            .content_length = 4});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(out.value.status_code, 307);

  ClientOptions o = Plain();
  o.follow_redirects = false;
  Client stay(o);
  out = stay.Send(Request{.url = server.url() + "/loop"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value.status_code, 302);
  EXPECT_EQ(out.value.reason, "Found");
}

TEST_F(HttpTest, CookiesAreKeptPerClient) {
  TestServer server;
  auto server_handling = server.SetHandler([](const RecordedRequest& r) {
    CannedResponse c = CannedResponse::Text(200, "");
    if (r.path == "/login") c.headers.push_back({"Set-Cookie", "AuthSession=abc; Path=/"});
    return c;
  });
  ClientOptions o = Plain();
  o.cookies = true;
  Client with_jar(o);
  Client other(o);
  Client without_jar(Plain());
  for (Client* c : {&with_jar, &without_jar}) {
    ASSERT_TRUE(c->Send(Request{.url = server.url() + "/login"}).ok());
  }
  ASSERT_TRUE(with_jar.Send(Request{.url = server.url() + "/db"}).ok());
  EXPECT_EQ(server.last().Header("Cookie"), "AuthSession=abc");
  ASSERT_TRUE(other.Send(Request{.url = server.url() + "/db"}).ok());
  EXPECT_EQ(server.last().Header("Cookie"), std::nullopt);
  ASSERT_TRUE(without_jar.Send(Request{.url = server.url() + "/db"}).ok());
  EXPECT_EQ(server.last().Header("Cookie"), std::nullopt);
  EXPECT_THAT(with_jar.Cookies(), ElementsAre("AuthSession=abc"));
  EXPECT_TRUE(other.Cookies().empty());
}

TEST_F(HttpTest, BasicAuthentication) {
  TestServer server;
  server.Enqueue(CannedResponse::Text(200, ""));
  ClientOptions o = Plain();
  o.basic_auth = BasicAuth{"user", "pa:ss"};
  Client client(o);
  ASSERT_TRUE(client.Send(Request{.url = server.url() + "/"}).ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
}

// Basic authentication and the credential headers stay with the first host: a redirect to another
// host carries none of them, and the next request to the first host has them again. The redirect
// closes its connection, so that the next hop runs on the same pooled handle, which keeps no
// connection to the first host.
TEST_F(HttpTest, CredentialsStayWithTheirHost) {
  TestServer other;
  auto other_handling = other.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Text(200, "elsewhere"); });
  // The same loopback address under another name: another host for the redirect rules.
  const std::string elsewhere =
      "http://localhost:" + other.url().substr(other.url().rfind(':') + 1);
  TestServer server;
  auto server_handling = server.SetHandler([&](const RecordedRequest& r) {
    if (r.path != "/away") return CannedResponse::Text(200, "home");
    CannedResponse c;
    c.status = 302;
    c.headers = {{"Location", elsewhere + "/landed"}, {"Connection", "close"}};
    return c;
  });
  ClientOptions o = Plain();
  o.basic_auth = BasicAuth{"user", "secret"};
  Client client(o);
  const HeaderList credentials = {{"Cookie", "a=b"}, {"X-Kept", "1"}};

  auto out = client.Send(Request{.url = server.url() + "/away", .headers = credentials});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(ReadBody(out.value), "elsewhere");
  EXPECT_EQ(server.last().Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(server.last().Header("Cookie"), "a=b");
  RecordedRequest landed = other.last();
  EXPECT_EQ(landed.path, "/landed");
  EXPECT_EQ(landed.Header("Authorization"), std::nullopt);
  EXPECT_EQ(landed.Header("Cookie"), std::nullopt);
  EXPECT_EQ(landed.Header("X-Kept"), "1");

  out = client.Send(Request{.url = server.url() + "/again"});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(ReadBody(out.value), "home");
  EXPECT_EQ(server.last().Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

// Four loopback servers for the redirect rows: two plain, two with TLS. Each answers /start with
// the row's redirect, /hop with a second redirect, and anything else with 200 and what it got.
class RedirectServers {
 public:
  enum Server { kHttpA, kHttpB, kHttpsA, kHttpsB };

  RedirectServers()
      : identity_(test_support::net::MakeSelfSignedCertificate()),
        https_a_([this](Connection& c) { Serve(c); }, identity_),
        https_b_([this](Connection& c) { Serve(c); }, identity_) {
    http_a_handling_ = http_a_.SetHandler([this](const RecordedRequest& r) { return AnswerTo(r); });
    http_b_handling_ = http_b_.SetHandler([this](const RecordedRequest& r) { return AnswerTo(r); });
  }

  // scheme://host:port of a server under a host name.
  std::string Base(Server s, const std::string& host) const {
    const bool tls = s == kHttpsA || s == kHttpsB;
    return fmt::format("{}://{}:{}", tls ? "https" : "http", host, Port(s));
  }

  // What /start and /hop answer from now on.
  void Script(int code, std::string location, std::string then) {
    std::lock_guard<std::mutex> lock(mu_);
    code_ = code;
    location_ = std::move(location);
    then_ = std::move(then);
  }

  // How many requests each server has received so far.
  using Mark = std::array<size_t, 4>;
  Mark Count() const {
    Mark m{};
    for (Server s : kAll) m[s] = Of(s).size();
    return m;
  }

  // The requests each server received since mark, as (server, request), server by server.
  std::vector<std::pair<Server, RecordedRequest>> Since(const Mark& mark) const {
    std::vector<std::pair<Server, RecordedRequest>> out;
    for (Server s : kAll) {
      std::vector<RecordedRequest> got = Of(s);
      for (size_t i = mark[s]; i < got.size(); ++i) out.emplace_back(s, std::move(got[i]));
    }
    return out;
  }

  int Port(Server s) const { return ports_[s]; }

 private:
  static constexpr Server kAll[] = {kHttpA, kHttpB, kHttpsA, kHttpsB};

  std::vector<RecordedRequest> Of(Server s) const {
    switch (s) {
      case kHttpA:
        return http_a_.requests();
      case kHttpB:
        return http_b_.requests();
      case kHttpsA:
        return https_a_.requests();
      case kHttpsB:
        return https_b_.requests();
    }
    return {};
  }

  CannedResponse AnswerTo(const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mu_);
    if (r.path == "/start" || r.path == "/hop") {
      CannedResponse c = CannedResponse::Text(r.path == "/start" ? code_ : 302, "moved");
      c.headers.push_back({"Location", r.path == "/start" ? location_ : then_});
      return c;
    }
    return CannedResponse::Text(200, "landed");
  }

  void Serve(Connection& c) {
    for (;;) {
      RecordedRequest r;  // a fresh one each time: reading adds to what it holds
      if (!c.ReadRequest(&r)) return;
      CannedResponse a = AnswerTo(r);
      if (!c.Send(Answer(a.status, StatusText(a.status), r.method == "HEAD" ? "" : a.body,
                         a.headers))) {
        return;
      }
    }
  }

  std::mutex mu_;
  int code_ = 302;
  std::string location_;
  std::string then_;
  test_support::net::TlsIdentity identity_;
  TestServer http_a_;
  TestServer http_b_;
  ScriptedServer https_a_;
  ScriptedServer https_b_;
  const std::array<int, 4> ports_ = {http_a_.port(), http_b_.port(), https_a_.port(),
                                     https_b_.port()};
  // Last: the handlers read the members above.
  test_support::HandlerScope http_a_handling_;
  test_support::HandlerScope http_b_handling_;
};

// Which credentials and which body a redirected request takes to the second server. Every row
// sends Authorization (as basic authentication of the client or of the URL's user information),
// Cookie, Cookie2 and Proxy-Authorization, and a header that is no credential; a row with a body
// also its Content-Type and Content-Encoding.
TEST_F(HttpTest, RedirectsCarryCredentialsOnlyOnOneOrigin) {
  using S = RedirectServers;
  enum class Auth { kClient, kUrl };
  struct Case {
    const char* name;
    S::Server from;
    const char* from_host;
    int code;
    const char* method;
    // The Location: the base of server `to` under to_host followed by location; location alone
    // (a path on the same origin) when to_host is empty.
    S::Server to;
    const char* to_host;
    const char* location;
    bool followed;
    bool credentials;  // Authorization, Cookie, Cookie2, Proxy-Authorization reach the target
    Auth auth = Auth::kClient;
    const char* then = "";  // the Location of /hop, for two hops
  };
  const char* kBody = "{\"doc\":1}";
  const Case cases[] = {
      // Scheme kept, upgraded (to another port), downgraded.
      {"http kept", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpA, "", "/landed", true, true},
      {"https kept", S::kHttpsA, "127.0.0.1", 302, "GET", S::kHttpsA, "", "/landed", true, true},
      {"http to https", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpsB, "127.0.0.1", "/landed",
       true, false},
      {"https to http", S::kHttpsA, "127.0.0.1", 302, "GET", S::kHttpB, "127.0.0.1", "/landed",
       true, false},
      {"https to http on loopback by name", S::kHttpsA, "localhost", 307, "PUT", S::kHttpB,
       "localhost", "/landed", true, false},
      // Host the same (written in another case), a subdomain, another.
      {"host in another case", S::kHttpA, "localhost", 302, "GET", S::kHttpA, "LocalHost",
       "/landed", true, true},
      {"subdomain", S::kHttpA, "localhost", 302, "GET", S::kHttpA, "a.localhost", "/landed", true,
       false},
      {"another host", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpA, "localhost", "/landed", true,
       false},
      // Port the same (written out in full), another.
      {"the same origin written in full", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpA,
       "127.0.0.1", "/landed", true, true},
      {"another port", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpB, "127.0.0.1", "/landed", true,
       false},
      // Each status after GET and HEAD on one origin: followed, the method kept.
      {"301 GET", S::kHttpA, "127.0.0.1", 301, "GET", S::kHttpA, "", "/landed", true, true},
      {"303 GET", S::kHttpA, "127.0.0.1", 303, "GET", S::kHttpA, "", "/landed", true, true},
      {"303 HEAD", S::kHttpA, "127.0.0.1", 303, "HEAD", S::kHttpA, "", "/landed", true, true},
      {"307 GET", S::kHttpA, "127.0.0.1", 307, "GET", S::kHttpA, "", "/landed", true, true},
      {"308 GET", S::kHttpA, "127.0.0.1", 308, "GET", S::kHttpA, "", "/landed", true, true},
      // A write is never turned into a read: 301 and 302 are its answer.
      {"301 POST", S::kHttpA, "127.0.0.1", 301, "POST", S::kHttpA, "", "/landed", false, false},
      {"302 POST", S::kHttpA, "127.0.0.1", 302, "POST", S::kHttpA, "", "/landed", false, false},
      {"301 PUT", S::kHttpA, "127.0.0.1", 301, "PUT", S::kHttpA, "", "/landed", false, false},
      {"302 PUT", S::kHttpA, "127.0.0.1", 302, "PUT", S::kHttpA, "", "/landed", false, false},
      {"301 DELETE", S::kHttpA, "127.0.0.1", 301, "DELETE", S::kHttpA, "", "/landed", false, false},
      {"302 DELETE", S::kHttpA, "127.0.0.1", 302, "DELETE", S::kHttpA, "", "/landed", false, false},
      {"302 POST from https to http", S::kHttpsA, "127.0.0.1", 302, "POST", S::kHttpB, "127.0.0.1",
       "/landed", false, false},
      // A 303 says the write was done: its answer is fetched with GET, without the body.
      {"303 POST", S::kHttpA, "127.0.0.1", 303, "POST", S::kHttpA, "", "/landed", true, true},
      {"303 PUT", S::kHttpA, "127.0.0.1", 303, "PUT", S::kHttpA, "", "/landed", true, true},
      {"303 DELETE", S::kHttpA, "127.0.0.1", 303, "DELETE", S::kHttpA, "", "/landed", true, true},
      {"303 POST to another port", S::kHttpA, "127.0.0.1", 303, "POST", S::kHttpB, "127.0.0.1",
       "/landed", true, false},
      {"303 PUT from https to http", S::kHttpsA, "127.0.0.1", 303, "PUT", S::kHttpB, "127.0.0.1",
       "/landed", true, false},
      {"303 POST from http to https", S::kHttpA, "127.0.0.1", 303, "POST", S::kHttpsB, "127.0.0.1",
       "/landed", true, false},
      // 307 and 308 keep method and body.
      {"307 POST", S::kHttpA, "127.0.0.1", 307, "POST", S::kHttpA, "", "/landed", true, true},
      {"308 POST", S::kHttpA, "127.0.0.1", 308, "POST", S::kHttpA, "", "/landed", true, true},
      {"307 PUT", S::kHttpA, "127.0.0.1", 307, "PUT", S::kHttpA, "", "/landed", true, true},
      {"308 PUT", S::kHttpA, "127.0.0.1", 308, "PUT", S::kHttpA, "", "/landed", true, true},
      {"307 DELETE", S::kHttpA, "127.0.0.1", 307, "DELETE", S::kHttpA, "", "/landed", true, true},
      {"308 DELETE", S::kHttpA, "127.0.0.1", 308, "DELETE", S::kHttpA, "", "/landed", true, true},
      {"307 POST to another host", S::kHttpA, "127.0.0.1", 307, "POST", S::kHttpB, "localhost",
       "/landed", true, false},
      {"308 PUT from https to http", S::kHttpsA, "127.0.0.1", 308, "PUT", S::kHttpB, "127.0.0.1",
       "/landed", true, false},
      // The URL's own user information.
      {"user information kept", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpA, "", "/landed", true,
       true, Auth::kUrl},
      {"user information kept to the origin written in full", S::kHttpA, "127.0.0.1", 302, "GET",
       S::kHttpA, "127.0.0.1", "/landed", true, true, Auth::kUrl},
      {"user information kept by 307 PUT to the origin written in full", S::kHttpA, "127.0.0.1",
       307, "PUT", S::kHttpA, "127.0.0.1", "/landed", true, true, Auth::kUrl},
      {"user information kept to the origin in another case", S::kHttpA, "localhost", 308, "POST",
       S::kHttpA, "LOCALHOST", "/landed", true, true, Auth::kUrl},
      {"user information dropped from https to http", S::kHttpsA, "127.0.0.1", 302, "GET",
       S::kHttpB, "127.0.0.1", "/landed", true, false, Auth::kUrl},
      {"user information dropped at another port", S::kHttpA, "127.0.0.1", 307, "PUT", S::kHttpB,
       "127.0.0.1", "/landed", true, false, Auth::kUrl},
      {"user information dropped at another host", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpA,
       "localhost", "/landed", true, false, Auth::kUrl},
      // Once dropped, the credentials stay dropped, also back on their origin.
      {"dropped for later hops", S::kHttpA, "127.0.0.1", 302, "GET", S::kHttpA, "localhost", "/hop",
       true, false, Auth::kClient, "<back>/landed"},
  };
  RedirectServers servers;
  ClientOptions o = Plain();
  o.verify_tls = false;
  o.basic_auth = BasicAuth{"user-1", "pw-one"};
  Client with_basic(o);
  o.basic_auth.reset();
  Client plain(o);
  const std::string kClientBasic = "Basic dXNlci0xOnB3LW9uZQ==";  // user-1:pw-one
  const std::string kUrlBasic = "Basic dXNlci0yOnB3LXR3bw==";     // user-2:pw-two
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from_base = servers.Base(c.from, c.from_host);
    const std::string location =
        (*c.to_host != '\0' ? servers.Base(c.to, c.to_host) : "") + c.location;
    std::string then = c.then;
    if (then.starts_with("<back>")) then = from_base + then.substr(6);
    servers.Script(c.code, location, then);
    const RedirectServers::Mark mark = servers.Count();

    std::string url = from_base + "/start";
    if (c.auth == Auth::kUrl) url.insert(url.find("://") + 3, "user-2:pw-two@");
    const bool has_body = std::string(c.method) != "GET" && std::string(c.method) != "HEAD";
    Request req{.method = c.method,
                .url = url,
                .headers = {{"Cookie", "c=1"},
                            {"Cookie2", "c2=1"},
                            {"Proxy-Authorization", "Basic cHJveHk="},
                            {"X-Kept", "1"}}};
    if (has_body) {
      req.body = io::FromString(kBody);
      req.content_length = static_cast<int64_t>(std::strlen(kBody));
      req.headers.push_back({"Content-Type", "application/json"});
      req.headers.push_back({"Content-Encoding", "identity"});
    }
    Client& client = c.auth == Auth::kClient ? with_basic : plain;
    auto out = client.Send(req);
    ASSERT_TRUE(out.ok()) << out.error.Message();
    const std::string answer = ReadBody(out.value);

    std::vector<std::pair<S::Server, RecordedRequest>> starts, landed;
    const auto received = servers.Since(mark);
    for (const auto& r : received) (r.second.path == "/start" ? starts : landed).push_back(r);
    // The first request carried every credential and the body.
    ASSERT_EQ(starts.size(), 1u);
    const RecordedRequest& first = starts[0].second;
    EXPECT_EQ(starts[0].first, c.from);
    EXPECT_EQ(first.Header("Authorization"), c.auth == Auth::kClient ? kClientBasic : kUrlBasic);
    EXPECT_EQ(first.Header("Cookie"), "c=1");
    EXPECT_EQ(first.body, has_body ? kBody : "");
    std::erase_if(landed, [](const auto& r) { return r.second.path == "/hop"; });

    if (!c.followed) {
      EXPECT_TRUE(landed.empty());
      EXPECT_EQ(received.size(), 1u);
      EXPECT_EQ(out.value.status_code, c.code);
      EXPECT_EQ(FindHeader(out.value.headers, "Location"), location);
      EXPECT_EQ(answer, "moved");
      continue;
    }
    EXPECT_EQ(out.value.status_code, 200);
    EXPECT_EQ(answer, std::string(c.method) == "HEAD" ? "" : "landed");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].first, *c.then != '\0' ? c.from : c.to);
    const RecordedRequest& got = landed[0].second;
    // A 303 fetches the answer of a write with GET; otherwise the method stays.
    EXPECT_EQ(got.method, c.code == 303 && has_body ? "GET" : c.method);
    const bool keeps_body = c.code == 307 || c.code == 308;
    EXPECT_EQ(got.body, has_body && keeps_body ? kBody : "");
    const auto described =
        has_body && keeps_body ? std::optional<std::string>("application/json") : std::nullopt;
    EXPECT_EQ(got.Header("Content-Type"), described);
    EXPECT_EQ(got.Header("Content-Encoding").has_value(), described.has_value());
    EXPECT_EQ(got.Header("X-Kept"), "1");
    if (c.credentials) {
      EXPECT_EQ(got.Header("Authorization"), c.auth == Auth::kClient ? kClientBasic : kUrlBasic);
      EXPECT_EQ(got.Header("Cookie"), "c=1");
      EXPECT_EQ(got.Header("Cookie2"), "c2=1");
      EXPECT_EQ(got.Header("Proxy-Authorization"), "Basic cHJveHk=");
    } else {
      EXPECT_EQ(got.Header("Authorization"), std::nullopt);
      EXPECT_EQ(got.Header("Cookie"), std::nullopt);
      EXPECT_EQ(got.Header("Cookie2"), std::nullopt);
      EXPECT_EQ(got.Header("Proxy-Authorization"), std::nullopt);
    }
  }
}

// A Location that writes the user information of the URL it came from into a plain-http target:
// leaving the origin drops it as well.
TEST_F(HttpTest, UserInformationInALocationToAnotherOriginIsDropped) {
  RedirectServers servers;
  const std::string target = servers.Base(RedirectServers::kHttpB, "127.0.0.1");
  servers.Script(302, "http://user-2:pw-two@" + target.substr(7) + "/landed", "");
  ClientOptions o = Plain();
  o.verify_tls = false;
  Client client(o);
  auto out = client.Send(
      Request{.url = "https://user-2:pw-two@" +
                     servers.Base(RedirectServers::kHttpsA, "127.0.0.1").substr(8) + "/start"});
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(ReadBody(out.value), "landed");
  auto received = servers.Since({});
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, RedirectServers::kHttpB);
  EXPECT_EQ(received[0].second.path, "/landed");
  EXPECT_EQ(received[0].second.Header("Authorization"), std::nullopt);
  EXPECT_EQ(received[1].first, RedirectServers::kHttpsA);
  EXPECT_EQ(received[1].second.Header("Authorization"), "Basic dXNlci0yOnB3LXR3bw==");
}

// A request that is itself a credential follows no redirect to another origin; nothing is sent
// there, and the error names the refused address with its password masked.
TEST_F(HttpTest, SameOriginRedirectsOnly) {
  using S = RedirectServers;
  struct Case {
    const char* name;
    S::Server from;
    int code;
    const char* method;
    const char* op;        // the method as the error text writes it
    std::string location;  // "<A>", "<B>", "<TLS>" stand for the bases of the servers, "<PB>" for
                           // the port of server B
    bool followed;
    const char* shown;  // the refused address as the error names it
  };
  const Case cases[] = {
      {"307 POST on one origin", S::kHttpA, 307, "POST", "Post", "/landed", true, ""},
      {"308 POST on one origin, written out", S::kHttpA, 308, "POST", "Post", "<A>/landed", true,
       ""},
      {"302 GET on one origin", S::kHttpA, 302, "GET", "Get", "/landed", true, ""},
      {"307 POST to another port", S::kHttpA, 307, "POST", "Post", "<B>/landed", false,
       "<B>/landed"},
      {"307 POST to another host", S::kHttpA, 307, "POST", "Post", "http://localhost:<PB>/landed",
       false, "http://localhost:<PB>/landed"},
      {"308 POST from http to https", S::kHttpA, 308, "POST", "Post", "<TLS>/landed", false,
       "<TLS>/landed"},
      {"302 GET from https to http", S::kHttpsA, 302, "GET", "Get", "<B>/landed", false,
       "<B>/landed"},
      {"307 POST to an address with a password", S::kHttpA, 307, "POST", "Post",
       "http://u:pw-three@127.0.0.2:4000/x", false, "http://u:xxxxx@127.0.0.2:4000/x"},
  };
  RedirectServers servers;
  ClientOptions o = Plain();
  o.verify_tls = false;
  Client client(o);
  auto expand = [&](std::string s) {
    const std::pair<std::string, std::string> names[] = {
        {"<A>", servers.Base(S::kHttpA, "127.0.0.1")},
        {"<B>", servers.Base(S::kHttpB, "127.0.0.1")},
        {"<TLS>", servers.Base(S::kHttpsB, "127.0.0.1")},
        {"<PB>", std::to_string(servers.Port(S::kHttpB))},
    };
    for (const auto& [name, value] : names) {
      for (size_t at; (at = s.find(name)) != std::string::npos;) s.replace(at, name.size(), value);
    }
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    servers.Script(c.code, expand(c.location), "");
    const RedirectServers::Mark mark = servers.Count();
    const bool has_body = std::string(c.method) == "POST";
    const std::string url = servers.Base(c.from, "127.0.0.1") + "/start";
    Request req{.method = c.method, .url = url, .same_origin_redirects_only = true};
    if (has_body) {
      req.body = io::FromString("apikey=k-1");
      req.content_length = 10;
    }
    auto out = client.Send(req);
    auto received = servers.Since(mark);
    ASSERT_GE(received.size(), 1u);
    EXPECT_EQ(received[0].second.path, "/start");
    if (c.followed) {
      ASSERT_TRUE(out.ok()) << out.error.Message();
      EXPECT_EQ(ReadBody(out.value), "landed");
      ASSERT_EQ(received.size(), 2u);
      EXPECT_EQ(received[1].second.path, "/landed");
      EXPECT_EQ(received[1].second.body, has_body ? "apikey=k-1" : "");
      continue;
    }
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kRedirectRefused);
    EXPECT_EQ(out.error.Message(), fmt::format("{} \"{}\": the answer redirects to \"{}\", another "
                                               "origin; a request that carries a credential is "
                                               "not sent there",
                                               c.op, url, expand(c.shown)));
    EXPECT_EQ(received.size(), 1u);
  }
}

// libcurl's own words quote a proxy setting as written; no part of its password shows in an
// error text, whatever bytes it holds. The client is made before the setting, as libcurl reads the
// environment on each exchange.
TEST_F(HttpTest, ErrorTextsShowNoProxyPassword) {
  struct Case {
    const char* setting;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"pu:Qz7SECRET@127.0.0.1:99999", {"Qz7SECRET"}},
      {"pu:Qz7 Wx8-9@127.0.0.1:99999", {"Qz7", "Wx8"}},
      {"pu:Qz7#Wx8-9@127.0.0.1:99999", {"Qz7", "Wx8"}},
      {"pu:Qz7?Wx8-9@127.0.0.1:99999", {"Qz7", "Wx8"}},
      {"pu:Qz7/Wx8-9@127.0.0.1:99999", {"Qz7", "Wx8"}},
      {"pu:Qz7\"Wx8-9@127.0.0.1:99999", {"Qz7", "Wx8"}},
      {"pu:SE/CR#ET Qz7@127.0.0.1:99999", {"CR#", "Qz7"}},
      {"http://pu:Qz7%2FWx8-9@127.0.0.1:99999", {"Qz7", "Wx8"}},
  };
  Client client(Plain());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    env_.Set("http_proxy", c.setting);
    auto out = client.Send(Request{.url = "http://db.example.test/x"});
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(out.error.Message(), StartsWith("Get \"http://db.example.test/x\": "));
    for (const std::string& piece : c.pieces) {
      EXPECT_THAT(out.error.Message(), ::testing::Not(HasSubstr(piece)));
    }
  }
}

TEST_F(HttpTest, ConcurrentSendsFromManyThreads) {
  TestServer server;
  auto server_handling =
      server.SetHandler([](const RecordedRequest& r) { return CannedResponse::Text(200, r.path); });
  Client client(Plain());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto out = client.Send(Request{.url = server.url() + path});
        std::string body;
        if (out.ok() && io::ReadAll(*out.value.body, &body).ok() && body == path) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST_F(HttpTest, ConnectionReusedForSequentialRequests) {
  ScriptedServer server([](Connection& c) {
    RecordedRequest r;
    while (c.ReadRequest(&r)) c.Send(Answer(200, "OK", fmt::format("n{}", c.number())));
  });
  Client client(Plain());
  for (int i = 0; i < 3; ++i) {
    auto out = client.Send(Request{.url = server.url() + "/"});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(ReadBody(out.value), "n1");
  }
  EXPECT_EQ(server.connection_count(), 1);
}

// Every address here is on the loopback: the target too, so that a request that should have
// gone through the proxy and did not still stays on this machine (a name would be looked up).
TEST_F(HttpTest, ProxiesFromTheEnvironment) {
  TestServer proxy;
  TestServer target;
  auto proxy_handling = proxy.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Text(200, "via proxy"); });
  auto target_handling =
      target.SetHandler([](const RecordedRequest&) { return CannedResponse::Text(200, "direct"); });
  const std::string url = target.url() + "/x?y=1";
  env_.Set("http_proxy", proxy.url());
  {
    Client client(Plain());
    auto out = client.Send(Request{.url = url});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(ReadBody(out.value), "via proxy");
    RecordedRequest got = proxy.last();
    EXPECT_EQ(got.target, url);
    EXPECT_THAT(HeaderNames(got), ElementsAre("Host"));
  }
  env_.Set("no_proxy", "127.0.0.1");
  {
    Client client(Plain());
    auto out = client.Send(Request{.url = url});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(ReadBody(out.value), "direct");
  }
  env_.Unset("no_proxy");
  {
    ClientOptions o = Plain();
    o.proxy_from_environment = false;
    Client client(o);
    auto out = client.Send(Request{.url = url});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(ReadBody(out.value), "direct");
  }
  EXPECT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(target.request_count(), 2u);
}

TEST(StatusTextTest, StandardReasonPhrases) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {{100, "Continue"},
                        {103, "Early Hints"},
                        {200, "OK"},
                        {201, "Created"},
                        {226, "IM Used"},
                        {308, "Permanent Redirect"},
                        {418, "I'm a teapot"},
                        {511, "Network Authentication Required"},
                        {304, "Not Modified"},
                        {400, "Bad Request"},
                        {404, "Not Found"},
                        {412, "Precondition Failed"},
                        {429, "Too Many Requests"},
                        {500, "Internal Server Error"},
                        {501, "Not Implemented"},
                        {503, "Service Unavailable"},
                        {0, ""},
                        {-1, ""},
                        {99, ""},
                        {299, ""},
                        {306, ""},
                        {512, ""},
                        {999, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(StatusText(c.code), c.text);
  }
}

TEST(KindOfTest, ErrorsWithoutPayload) {
  EXPECT_EQ(KindOf(error::Error("plain")), FailureKind::kOther);
  EXPECT_EQ(KindOf(error::Error()), FailureKind::kOther);
  EXPECT_FALSE(IsCertificateFailure(error::Error("x")));
  EXPECT_TRUE(IsCertificateFailure(
      error::Error("x", std::make_shared<TransportFailure>(FailureKind::kCertificateInvalid))));
}

}  // namespace
}  // namespace platform::http
