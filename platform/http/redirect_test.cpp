// Where a redirect leads: its Location read against the request's URL, and whether the
// credentials go along.

#include "platform/http/redirect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http.h"
#include "platform/http/url_handle.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http {
namespace {

using test_support::CannedResponse;
using test_support::TestServer;

// Two URLs and what a rule that compares them says of them.
struct UrlPair {
  const char* a;
  const char* b;
  bool want;
};

// Each pair's URLs parsed for libcurl and given to rule; for a rule that reads them alike both
// ways (which is given only URLs that parse), also in the other order.
template <size_t N>
void ExpectRule(bool (*rule)(CURLU*, CURLU*), const UrlPair (&pairs)[N], bool both_ways) {
  for (const UrlPair& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " ~ " + p.b);
    internal::SharedURL a = internal::ParseRequestURL(p.a);
    internal::SharedURL b = internal::ParseRequestURL(p.b);
    if (both_ways) {
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(rule(b.get(), a.get()), p.want);
    }
    EXPECT_EQ(rule(a.get(), b.get()), p.want);
  }
}

// The options of a client that sends straight to the loopback and asks for no gzip.
ClientOptions Direct() {
  ClientOptions o;
  o.proxy_from_environment = false;
  o.transparent_gzip = false;
  return o;
}

// A request of method to url; other than GET, with the body {"blocks":5}, which can be sent again.
Request Blocks(const std::string& method, std::string url, HeaderList headers = {}) {
  Request r{.method = method, .url = std::move(url), .headers = std::move(headers)};
  if (method != "GET") {
    r.body = io::FromString("{\"blocks\":5}");
    r.content_length = 12;
  }
  return r;
}

// The server answers the next request with a redirect of code to location, and every later one
// with 200 "done", while the returned scope lives.
auto RedirectOnce(TestServer& server, int code, std::string location) {
  auto asked = std::make_shared<std::atomic<size_t>>(0);
  return server.SetHandler([asked, code, location](const test_support::RecordedRequest&) {
    if ((*asked)++ > 0) return CannedResponse::Text(200, "done");
    return CannedResponse{.status = code, .headers = {{"Location", location}}};
  });
}

// A 302 after GET /_api/v2/user/capacity/throughput?a=1 is followed to its Location read against
// the request's URL, a fragment-only Location to the request's own URL. An empty or blank
// Location names no target: the 302 is the answer, and nothing is sent again.
TEST(RedirectLocationTest, ResolvedAgainstTheRequestsURL) {
  TestServer server;
  const std::string authority = server.url().substr(7);
  struct Row {
    const char* name;
    std::string location;
    std::string target;  // what the next request asks for; empty: no next request
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"blank", "   ", ""},
      {"a tab", "\t", ""},
      {"a fragment", "#f", "/_api/v2/user/capacity/throughput?a=1"},
      {"a fragment after a blank", " #f", "/_api/v2/user/capacity/throughput?a=1"},
      {"relative", "other", "/_api/v2/user/capacity/other"},
      {"a dot segment", "../up", "/_api/v2/user/up"},
      {"a query", "?q=2", "/_api/v2/user/capacity/throughput?q=2"},
      {"a path", "/root", "/root"},
      {"a network path", "//" + authority + "/net?b=2", "/net?b=2"},
      {"absolute", "http://" + authority + "/full#frag", "/full"},
      {"absolute with a dot segment", "http://" + authority + "/a/../full", "/full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server.request_count();
    server.Enqueue(
        CannedResponse{.status = 302, .headers = {{"Location", row.location}}, .body = "moved"});
    if (!row.target.empty()) server.Enqueue(CannedResponse::Text(200, "done"));
    Client client(Direct());
    auto out = client.Send(Request{
        .url = server.url() + "/_api/v2/user/capacity/throughput?a=1",
        .headers = {{"Authorization", "Bearer token-1"}},
    });
    ASSERT_TRUE(out.ok()) << out.error.Message();
    std::string body;
    ASSERT_FALSE(io::ReadAll(*out.value.body, &body));
    const auto requests = server.requests();
    if (row.target.empty()) {
      EXPECT_EQ(out.value.status_code, 302);
      EXPECT_EQ(body, "moved");
      EXPECT_EQ(requests.size(), before + 1);
      continue;
    }
    EXPECT_EQ(out.value.status_code, 200);
    EXPECT_EQ(body, "done");
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before + 1].target, row.target);
    EXPECT_EQ(requests[before + 1].Header("Authorization"), "Bearer token-1");
  }
}

// A 307 or 308 that would send a write again where it was just sent (an empty or blank Location,
// a fragment alone, the request's own URL, as written or with a fragment): the write is sent once,
// and its answer is the 3xx itself. A read follows the same answers, and a write follows one to
// another target on the same path.
TEST(RedirectLocationTest, AWriteIsNeverSentAgainToItsOwnURL) {
  const std::string path = "/_api/v2/user/capacity/throughput";
  struct Row {
    int code;
    const char* method;
    std::string location;  // <SELF> stands for the request's URL
    bool followed;
  };
  const Row rows[] = {
      {307, "PUT", "", false},         {307, "PUT", "  ", false},
      {308, "POST", "", false},        {307, "DELETE", "\t", false},
      {303, "POST", "", false},        {307, "PUT", "#frag", false},
      {308, "POST", "#", false},       {307, "POST", " #frag", false},
      {308, "PUT", "<SELF>", false},   {307, "PATCH", "<SELF>#frag", false},
      {307, "PUT", path, false},       {307, "PUT", "?blocks=6", true},
      {308, "POST", path + "/", true}, {307, "GET", "#frag", true},
      {308, "GET", "#", true},         {307, "GET", "<SELF>", true},
  };
  TestServer server;
  const std::string url = server.url() + path;
  Client client(Direct());
  for (const Row& row : rows) {
    std::string location = row.location;
    if (location.starts_with("<SELF>")) location.replace(0, 6, url);
    SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.code) + " '" + location + "'");
    auto handling = RedirectOnce(server, row.code, location);
    const size_t before = server.request_count();
    const bool write = std::string(row.method) != "GET";
    auto out = client.Send(Blocks(row.method, url));
    ASSERT_TRUE(out.ok()) << out.error.Message();
    out.value.body->Close();
    EXPECT_EQ(out.value.status_code, row.followed ? 200 : row.code);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + (row.followed ? 2 : 1));
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, row.method);
      EXPECT_EQ(requests[i].body, write ? "{\"blocks\":5}" : "");
    }
  }
}

// Every rule of the redirect table, for each status and each kind of method: whether the answer
// is followed, with which method and body, to another URL and to the URL just sent (as written).
// A read follows all five; a write follows 303 with GET wherever it leads, 307 and 308 with its
// method and body to another URL only, and neither 301 nor 302.
TEST(RedirectLocationTest, EachStatusForAReadAndAWrite) {
  const std::string path = "/_api/v2/user/capacity/throughput";
  const std::string other = "/_api/v2/user/capacity/answer";
  struct Row {
    int code;
    const char* method;
    bool to_self;          // else to the other path
    const char* followed;  // the method of the second request; nullptr: the 3xx is the answer
  };
  const Row rows[] = {
      {301, "GET", false, "GET"},   {301, "GET", true, "GET"},   {301, "PUT", false, nullptr},
      {301, "PUT", true, nullptr},  {302, "GET", false, "GET"},  {302, "GET", true, "GET"},
      {302, "PUT", false, nullptr}, {302, "PUT", true, nullptr}, {303, "GET", false, "GET"},
      {303, "GET", true, "GET"},    {303, "PUT", false, "GET"},  {303, "PUT", true, "GET"},
      {307, "GET", false, "GET"},   {307, "GET", true, "GET"},   {307, "PUT", false, "PUT"},
      {307, "PUT", true, nullptr},  {308, "GET", false, "GET"},  {308, "GET", true, "GET"},
      {308, "PUT", false, "PUT"},   {308, "PUT", true, nullptr},
  };
  TestServer server;
  Client client(Direct());
  for (const Row& row : rows) {
    const std::string location = row.to_self ? path : other;
    SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.code) + " to " + location);
    auto handling = RedirectOnce(server, row.code, location);
    const size_t before = server.request_count();
    const bool write = std::string(row.method) == "PUT";
    auto out = client.Send(
        Blocks(row.method, server.url() + path, {{"Content-Type", "application/json"}}));
    ASSERT_TRUE(out.ok()) << out.error.Message();
    out.value.body->Close();
    const auto requests = server.requests();
    if (row.followed == nullptr) {
      EXPECT_EQ(out.value.status_code, row.code);
      EXPECT_EQ(requests.size(), before + 1);
      continue;
    }
    EXPECT_EQ(out.value.status_code, 200);
    ASSERT_EQ(requests.size(), before + 2);
    const test_support::RecordedRequest& second = requests[before + 1];
    EXPECT_EQ(second.method, row.followed);
    EXPECT_EQ(second.path, location);
    const bool keeps_body = std::string(row.followed) == "PUT";
    EXPECT_EQ(second.body, keeps_body ? "{\"blocks\":5}" : "");
    EXPECT_EQ(second.Header("Content-Type").has_value(), keeps_body || !write);
  }
}

// Other spellings of the URL just sent are that URL: after a PUT answered 307 and a POST answered
// 308, a Location that writes it with percent escapes of unreserved characters (in either case
// of hex), escapes of others in the other case of hex, dot segments, letter case, another form of
// the address or a raw byte for its escape ends the redirects, and the write is sent once. So does
// a service that answers each spelling with the other. A loop through other URLs is followed up to
// the limit of redirects.
TEST(RedirectLocationTest, AnotherSpellingOfItsURLIsItsURL) {
  const std::string path = "/_api/v2/db%2Fx/caf%C3%A9";
  TestServer server;
  const std::string authority = server.url().substr(7);
  const std::string port = authority.substr(authority.find(':') + 1);
  struct Spelling {
    std::string location;
    bool same;  // else another URL, which the write follows
  };
  const Spelling spellings[] = {
      {"/%5Fapi/v2/db%2Fx/caf%C3%A9", true},
      {"/%5fapi/v2/db%2Fx/caf%C3%A9", true},
      {"/_%61pi/v2/db%2Fx/caf%C3%A9", true},
      {"/_api/%76%32/db%2Fx/caf%C3%A9", true},
      {"/%5F%61%70%69/v2/db%2Fx/caf%C3%A9", true},
      {"/_api/v2/db%2fx/caf%c3%a9", true},
      {"/_api/v2/db%2Fx/café", true},
      {"/_api/./v2/db%2Fx/caf%C3%A9", true},
      {"/_api/v2/../v2/db%2Fx/caf%C3%A9", true},
      {"/_api/v2/%2E%2E/v2/db%2Fx/caf%C3%A9", true},
      {"/_api/v2/%2e/db%2Fx/caf%C3%A9", true},
      {"HTTP://" + authority + path, true},
      {"http://127.1:" + port + path, true},
      {"//" + authority + "/%5Fapi/v2/db%2Fx/caf%C3%A9", true},
      // "%5F_api" is "__api", "db/x" is two segments, LOCALHOST another host than 127.0.0.1.
      {"/%5F_api/v2/db%2Fx/caf%C3%A9", false},
      {"/_api/v2/db/x/caf%C3%A9", false},
      {"http://LOCALHOST:" + port + path, false},
  };
  Client client(Direct());
  struct Kind {
    int code;
    const char* method;
  };
  for (const Kind kind : {Kind{307, "PUT"}, Kind{308, "POST"}}) {
    const std::string host = "127.0.0.1:" + port;
    for (const auto& [location, same] : spellings) {
      SCOPED_TRACE(std::string(kind.method) + " " + std::to_string(kind.code) + " " + location);
      auto handling = RedirectOnce(server, kind.code, location);
      const size_t before = server.request_count();
      auto out = client.Send(Blocks(kind.method, "http://" + host + path));
      ASSERT_TRUE(out.ok()) << out.error.Message();
      out.value.body->Close();
      EXPECT_EQ(out.value.status_code, same ? kind.code : 200);
      EXPECT_EQ(server.request_count(), before + (same ? 1 : 2));
    }
    // Two spellings in turn, and two URLs in turn.
    struct Loop {
      const char* name;
      std::string first, second;
      size_t sent;
    };
    for (const Loop& loop : {Loop{"two spellings", path, "/%5Fapi/v2/db%2fx/caf%c3%a9", 1},
                             Loop{"two URLs", path, "/_api/v2/other", 11}}) {
      SCOPED_TRACE(std::string(kind.method) + " " + loop.name);
      auto handling = server.SetHandler([&](const test_support::RecordedRequest& r) {
        const std::string& to = r.target == loop.first ? loop.second : loop.first;
        return CannedResponse{.status = kind.code, .headers = {{"Location", to}}};
      });
      const size_t before = server.request_count();
      auto out = client.Send(Blocks(kind.method, "http://" + host + loop.first));
      EXPECT_EQ(server.request_count(), before + loop.sent);
      if (loop.sent == 1) {
        ASSERT_TRUE(out.ok()) << out.error.Message();
        out.value.body->Close();
        EXPECT_EQ(out.value.status_code, kind.code);
      } else {
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(KindOf(out.error), FailureKind::kTooManyRedirects);
        EXPECT_TRUE(out.error.Message().ends_with(": stopped after 10 redirects"))
            << out.error.Message();
      }
    }
  }
}

// A redirect to a scheme other than http and https is refused with the scheme as the target's
// reading gives it, and nothing is sent there.
TEST(RedirectLocationTest, OnlyHttpAndHttpsTargets) {
  struct Row {
    const char* location;
    const char* text;
  };
  const Row rows[] = {
      {"ftp://f.example.test/x", R"(": unsupported protocol scheme "ftp")"},
      {"FILE:///etc/passwd", R"(": unsupported protocol scheme "file")"},
      {"x-1+a.b://f.example.test/", R"(": unsupported protocol scheme "x-1+a.b")"},
  };
  TestServer server;
  ClientOptions o;
  o.proxy_from_environment = false;
  Client client(o);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    server.Enqueue(CannedResponse{.status = 302, .headers = {{"Location", row.location}}});
    const size_t before = server.request_count();
    auto out = client.Send(Request{.url = server.url() + "/a"});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kUnsupportedScheme);
    EXPECT_TRUE(out.error.Message().starts_with("Get \"")) << out.error.Message();
    EXPECT_TRUE(out.error.Message().ends_with(row.text)) << out.error.Message();
    EXPECT_EQ(server.request_count(), before + 1);
  }
}

// A Location read against the hop's URL as parsed for libcurl: the resolved URL, or none.
TEST(ResolveTest, AgainstTheParsedURL) {
  struct Row {
    const char* base;
    const char* location;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"http://h.example.test/a/b?q=1#f", "c", "http://h.example.test/a/c"},
      {"http://h.example.test/a/b?q=1#f", "#g", "http://h.example.test/a/b?q=1"},
      {"http://h.example.test/a/b", "?x=2", "http://h.example.test/a/b?x=2"},
      {"http://h.example.test/a/b", "../../../c", "http://h.example.test/c"},
      {"http://h.example.test/a/../b", "#g", "http://h.example.test/a/../b"},
      {"http://u:p@h.example.test/a", "/b", "http://u:p@h.example.test/b"},
      {"https://h.example.test:8443/a", "//o.example.test/b", "https://o.example.test/b"},
      {"http://h.example.test/a", "HTTPS://O.example.test:443/b", "https://O.example.test:443/b"},
      {"http://h.example.test/a", "ftp://f.example.test/x", "ftp://f.example.test/x"},
      {"http://h.example.test/a", "http://[::1", std::nullopt},
      {"http://h.example.test/a", "http://h.example.test:99999/", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + row.location);
    internal::SharedURL base = internal::ParseRequestURL(row.base);
    ASSERT_NE(base, nullptr);
    const std::string before = internal::URLPart(base.get(), CURLUPART_URL).value_or("");
    internal::UrlHandle got = internal::Resolve(base.get(), row.location);
    ASSERT_EQ(got != nullptr, row.want.has_value());
    if (got) {
      EXPECT_EQ(internal::URLPart(got.get(), CURLUPART_URL), row.want);
    }
    EXPECT_EQ(internal::URLPart(base.get(), CURLUPART_URL), before) << "the base stays";
  }
  EXPECT_EQ(internal::Resolve(nullptr, "/x"), nullptr);
}

// Two URLs that name one target read the same: the spellings that RFC 3986 makes one URL (letter
// case of scheme and host, escapes of unreserved characters, the hex of other escapes, dot
// segments, the default port, an empty path), the forms of an address, and a byte that a URL
// cannot hold raw beside its escape. What is sent differs otherwise: a reserved character and its
// escape, '+' and a blank, a '%' that begins no escape and its own escape, an empty query and none.
TEST(SameTargetTest, SpellingsOfOneTarget) {
  const UrlPair cases[] = {
      {"http://h.example.test/_api/x", "HTTP://H.Example.TEST/_api/x", true},
      {"http://h.example.test/_api/x", "http://h.example.test/%5Fapi/x", true},
      {"http://h.example.test/_api/x", "http://h.example.test/%5fapi/x", true},
      {"http://h.example.test/_api/x", "http://h.example.test/%5F_api/x", false},  // "__api"
      {"http://h.example.test/_api/x", "http://h.example.test/_%61pi/x", true},
      {"http://h.example.test/a-b.c~d/9", "http://h.example.test/a%2Db%2Ec%7Ed/%39", true},
      {"http://h.example.test/A", "http://h.example.test/%41", true},
      {"http://h.example.test/A", "http://h.example.test/a", false},
      {"http://h.example.test/a%2Fb", "http://h.example.test/a%2fb", true},
      {"http://h.example.test/a%2Fb", "http://h.example.test/a/b", false},
      {"http://h.example.test/a%3Ab", "http://h.example.test/a:b", false},
      {"http://h.example.test/caf%C3%A9", "http://h.example.test/café", true},
      {"http://h.example.test/caf%c3%a9", "http://h.example.test/café", true},
      {"http://h.example.test/a%7Bb%7D", "http://h.example.test/a{b}", true},
      {"http://h.example.test/a%25zz", "http://h.example.test/a%zz", false},
      {"http://h.example.test/a/b", "http://h.example.test/a/./b", true},
      {"http://h.example.test/b", "http://h.example.test/a/../b", true},
      {"http://h.example.test/b", "http://h.example.test/a/%2E%2E/b", true},
      {"http://h.example.test/a/b", "http://h.example.test/a/%2e/b", true},
      {"http://h.example.test/", "http://h.example.test/a/../..", true},
      {"http://h.example.test/a", "http://h.example.test/a/", false},
      {"http://h.example.test/", "http://h.example.test", true},
      {"http://h.example.test/a", "http://h.example.test:80/a", true},
      {"http://h.example.test/a", "http://h.example.test:/a", true},
      {"https://h.example.test/a", "https://h.example.test:443/a", true},
      {"http://h.example.test/a", "http://h.example.test:8080/a", false},
      {"http://h.example.test/a", "https://h.example.test/a", false},
      {"http://127.0.0.1/a", "http://127.1/a", true},
      {"http://127.0.0.1/a", "http://0x7f.0.0.1/a", true},
      {"http://[::1]/a", "http://[0:0:0:0:0:0:0:1]/a", true},
      {"http://[::ffff:127.0.0.1]/a", "http://[::FFFF:7f00:1]/a", true},
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1%25eth1]/a", false},
      {"http://h.example.test/a?q=~", "http://h.example.test/a?q=%7e", true},
      {"http://h.example.test/a?q=%2F", "http://h.example.test/a?q=%2f", true},
      {"http://h.example.test/a?q=%2F", "http://h.example.test/a?q=/", false},
      {"http://h.example.test/a?q=a+b", "http://h.example.test/a?q=a%20b", false},
      {"http://h.example.test/a?q=1", "http://h.example.test/a?q=2", false},
      {"http://h.example.test/a?", "http://h.example.test/a", false},
      {"http://h.example.test/a?q=./..", "http://h.example.test/a?q=..", false},
      {"http://u:p@h.example.test/a#f", "http://h.example.test/a", true},
      {"http://h.example.test/a", "http://h.example.test.other.test/a", false},
  };
  ExpectRule(&internal::SameTarget, cases, /*both_ways=*/true);
  EXPECT_FALSE(internal::SameTarget(nullptr, internal::ParseRequestURL("http://h/").get()));
}

// The reading is only for comparing: the URL libcurl holds, and sends, keeps its spelling.
TEST(SameTargetTest, TheURLKeepsItsSpelling) {
  internal::SharedURL u = internal::ParseRequestURL("http://H.example.test/%5F_api/./a%2fb");
  ASSERT_NE(u, nullptr);
  std::optional<internal::Reading> r = internal::ReadingOf(u.get());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->host, "h.example.test");
  EXPECT_EQ(r->path, "/__api/a%2Fb");
  EXPECT_EQ(internal::URLPart(u.get(), CURLUPART_URL), "http://H.example.test/%5F_api/./a%2fb");
}

TEST(CredentialsMayFollowTest, OnlyTheSameOriginOrTheDefaultPortUpgrade) {
  // From a, to b.
  const UrlPair cases[] = {
      // Scheme kept, upgraded, downgraded.
      {"http://h.example.test/a", "http://h.example.test/b", true},
      {"https://h.example.test/a", "https://h.example.test/b?q=1", true},
      {"http://h.example.test/a", "https://h.example.test/b", true},
      {"http://h.example.test:80/a", "https://h.example.test:443/b", true},
      {"http://h.example.test:8080/a", "https://h.example.test/b", false},
      {"http://h.example.test/a", "https://h.example.test:8443/b", false},
      {"http://h.example.test:8080/a", "https://h.example.test:8080/b", false},
      {"https://h.example.test/a", "http://h.example.test/b", false},
      {"https://127.0.0.1:8443/a", "http://127.0.0.1:8080/b", false},
      {"https://localhost/a", "http://localhost/b", false},
      // Host the same (without regard to case), a subdomain, another.
      {"http://h.example.test/a", "http://H.Example.TEST/b", true},
      {"http://example.test/a", "http://sub.example.test/b", false},
      {"http://sub.example.test/a", "http://example.test/b", false},
      {"http://localhost:4000/a", "http://a.localhost:4000/b", false},
      {"http://127.0.0.1:4000/a", "http://localhost:4000/b", false},
      {"http://127.0.0.1:4000/a", "http://127.0.0.2:4000/b", false},
      {"http://example.test/a", "http://example.test.other.test/b", false},
      {"http://[::1]:4000/a", "http://[::1]:4000/b", true},
      {"http://[::ffff:127.0.0.1]:4000/a", "http://[::FFFF:7f00:1]:4000/b", true},
      {"http://[::1]:4000/a", "http://[::2]:4000/b", false},
      // An IPv6 link-local address names a host only together with its zone id (the interface).
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1%25eth0]/b", true},
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1%25eth1]/b", false},
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1]/b", false},
      {"http://[fe80::1]/a", "http://[fe80::1%25eth0]/b", false},
      {"http://[fe80::1%25eth0]:80/a", "https://[fe80::1%25eth0]/b", true},
      {"http://[fe80::1%25eth0]:80/a", "https://[fe80::1%25eth1]/b", false},
      // Port the same, another, the default written out.
      {"http://127.0.0.1:4000/a", "http://127.0.0.1:4000/b", true},
      {"http://127.0.0.1:4000/a", "http://127.0.0.1:4001/b", false},
      {"http://h.example.test:80/a", "http://h.example.test/b", true},
      {"http://h.example.test/a", "http://h.example.test:80/b", true},
      {"https://h.example.test:443/a", "https://h.example.test/b", true},
      {"https://h.example.test/a", "https://h.example.test:80/b", false},
      {"http://h.example.test/a", "http://h.example.test:443/b", false},
      // User information plays no part in the origin.
      {"http://u:p@h.example.test/a", "http://h.example.test/b", true},
      // What does not parse is another origin.
      {"http://h.example.test/a", "http://[::1", false},
      {"", "http://h.example.test/b", false},
  };
  ExpectRule(&internal::CredentialsMayFollow, cases, /*both_ways=*/false);
}

TEST(IsSensitiveHeaderTest, CredentialHeadersByName) {
  struct Case {
    const char* name;
    bool sensitive;
  };
  const Case cases[] = {
      {"Authorization", true}, {"authorization", true}, {"Proxy-Authorization", true},
      {"Cookie", true},        {"COOKIE2", true},       {"Www-Authenticate", true},
      {"Content-Type", false}, {"X-Cookie", false},     {"Authorization-Extra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::IsSensitiveHeader(c.name), c.sensitive);
  }
}

TEST(DropUserInfoTest, DropsUserAndPassword) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"http://u:p@127.0.0.1:4000/x?y=1", "http://127.0.0.1:4000/x?y=1"},
      {"https://u@h.example.test/", "https://h.example.test/"},
      {"http://:p@h.example.test/", "http://h.example.test/"},
      {"http://h.example.test/a/../b", "http://h.example.test/a/../b"},
      {"http://u:p@h.example.test/a/../b", "http://h.example.test/a/../b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    internal::SharedURL u = internal::ParseRequestURL(c.url);
    ASSERT_NE(u, nullptr);
    internal::DropUserInfo(u.get());
    EXPECT_EQ(internal::URLPart(u.get(), CURLUPART_URL), c.want);
  }
}

}  // namespace
}  // namespace platform::http
