// The route of a request as the transport decides it and hands it to libcurl: the proxy, the rule
// for the platform's credentials, and what is held of the user information libcurl sends.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/authorization.h"
#include "platform/http/http.h"
#include "platform/http/proxy.h"
#include "platform/http/transfer.h"
#include "platform/redact/redact.h"
#include "testing/network_namespace.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http {
namespace {

using test_support::CannedResponse;
using test_support::NetworkNamespace;
using test_support::ScopedEnv;
using test_support::TestServer;

using EnvList = std::vector<std::pair<std::string, std::string>>;

void SetProxyEnvironment(ScopedEnv& env, const EnvList& settings) {
  env.ClearProxies();
  for (const char* name : {"HTTP_PROXY", "no_proxy", "NO_PROXY"}) env.Unset(name);
  for (const auto& [name, value] : settings) env.Set(name, value);
}

// Every row sends a GET for the origin server through a client; the proxy server (on another
// port of the loopback) answers as a proxy would. The row says who receives the request, and the
// decision says the same.
TEST(RouteTest, TheProxyDecisionHandedToLibcurlIsTheOneUsed) {
  struct Row {
    const char* name;
    EnvList env;  // "PROXY" in a value stands for the proxy server's URL
    bool from_environment;
    bool via_proxy;
  };
  const Row rows[] = {
      {"no variable", {}, true, false},
      {"http_proxy", {{"http_proxy", "PROXY"}}, true, true},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "PROXY"}}, true, false},
      {"https_proxy is for https", {{"https_proxy", "PROXY"}}, true, false},
      {"all_proxy", {{"all_proxy", "PROXY"}}, true, true},
      {"ALL_PROXY", {{"ALL_PROXY", "PROXY"}}, true, true},
      {"no_proxy names the host",
       {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.1"}},
       true,
       false},
      {"NO_PROXY as a network",
       {{"http_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.0/8"}},
       true,
       false},
      {"no_proxy *", {{"all_proxy", "PROXY"}, {"no_proxy", "*"}}, true, false},
      {"no_proxy names another host",
       {{"http_proxy", "PROXY"}, {"no_proxy", "example.test"}},
       true,
       true},
      {"a client that goes direct", {{"http_proxy", "PROXY"}}, false, false},
  };
  TestServer origin;
  TestServer proxy;
  auto origin_handling =
      origin.SetHandler([](const auto&) { return CannedResponse::Text(200, "origin"); });
  auto proxy_handling =
      proxy.SetHandler([](const auto&) { return CannedResponse::Text(200, "proxy"); });
  const std::string url = origin.url() + "/x";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    EnvList settings = row.env;
    for (auto& [name, value] : settings) {
      if (value == "PROXY") value = proxy.url();
    }
    SetProxyEnvironment(env, settings);
    const size_t at_origin = origin.request_count();
    const size_t at_proxy = proxy.request_count();
    EXPECT_EQ(DecideProxy(url, row.from_environment).proxy.has_value(), row.via_proxy);
    ClientOptions o;
    o.proxy_from_environment = row.from_environment;
    o.transparent_gzip = false;
    Client client(o);
    auto out = client.Send(Request{.url = url});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    std::string body;
    ASSERT_FALSE(io::ReadAll(*out.value.body, &body));
    EXPECT_EQ(body, row.via_proxy ? "proxy" : "origin");
    EXPECT_EQ(proxy.request_count() - at_proxy, row.via_proxy ? 1u : 0u);
    EXPECT_EQ(origin.request_count() - at_origin, row.via_proxy ? 0u : 1u);
    if (row.via_proxy) {
      EXPECT_EQ(proxy.last().target, url);
    }
  }
}

// libcurl takes the proxy the hop was given and reads no variable itself: a hop decided direct
// goes direct whatever http_proxy says, and a hop given a proxy goes there whatever no_proxy says.
TEST(RouteTest, LibcurlReadsNoProxyVariableItself) {
  TestServer origin;
  TestServer proxy;
  TestServer env_proxy;
  std::vector<test_support::HandlerScope> handling;
  for (TestServer* s : {&origin, &proxy, &env_proxy}) {
    handling.push_back(s->SetHandler([](const auto&) { return CannedResponse::Text(200, "ok"); }));
  }
  struct Row {
    const char* name;
    EnvList env;
    bool give_proxy;
  };
  const Row rows[] = {
      {"decided direct, http_proxy set", {{"http_proxy", env_proxy.url()}}, false},
      {"decided direct, all_proxy set", {{"all_proxy", env_proxy.url()}}, false},
      {"given a proxy, no_proxy *", {{"no_proxy", "*"}}, true},
      {"given a proxy, another in http_proxy",
       {{"http_proxy", env_proxy.url()}, {"NO_PROXY", "127.0.0.1"}},
       true},
  };
  auto shared = std::make_shared<internal::Shared>(ClientOptions{});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    SetProxyEnvironment(env, row.env);
    const size_t counts[] = {origin.request_count(), proxy.request_count(),
                             env_proxy.request_count()};
    internal::Hop hop;
    hop.method = "GET";
    hop.url = origin.url() + "/y";
    hop.parsed_url = internal::ParseRequestURL(hop.url);
    if (row.give_proxy) {
      EnvironmentProxy p;
      p.variable = "http_proxy";
      p.url = p.address = proxy.url() + "/";
      p.host = "127.0.0.1";
      hop.proxy.proxy = p;
    }
    auto transfer =
        std::make_shared<internal::Transfer>(shared, std::move(hop), nullptr, std::nullopt);
    ASSERT_FALSE(transfer->Start());
    EXPECT_EQ(transfer->status_code(), 200);
    transfer->Close();
    EXPECT_EQ(origin.request_count() - counts[0], row.give_proxy ? 0u : 1u);
    EXPECT_EQ(proxy.request_count() - counts[1], row.give_proxy ? 1u : 0u);
    EXPECT_EQ(env_proxy.request_count() - counts[2], 0u);
  }
}

// The verdict of the credential rule for a target and a proxy decision.
TEST(RouteTest, CredentialRouteVerdicts) {
  auto via = [](const char* host) {
    ProxyDecision d;
    d.proxy = EnvironmentProxy{"http_proxy", "", host, "", std::nullopt, std::nullopt, ""};
    return d;
  };
  struct Row {
    const char* name;
    std::optional<URLHost> target;
    ProxyDecision proxy;
    CredentialRouteFault fault;
  };
  const Row rows[] = {
      {"https", URLHost{"https", "db.example.test"}, {}, CredentialRouteFault::kNone},
      {"https through a proxy off the loopback", URLHost{"https", "db.example.test"},
       via("10.77.0.1"), CredentialRouteFault::kNone},
      {"http to 127.0.0.1", URLHost{"http", "127.0.0.1"}, {}, CredentialRouteFault::kNone},
      {"http to ::1", URLHost{"http", "::1"}, {}, CredentialRouteFault::kNone},
      {"http to localhost through a loopback proxy", URLHost{"http", "localhost"}, via("127.0.0.2"),
       CredentialRouteFault::kNone},
      {"http to the loopback through a proxy off it", URLHost{"http", "127.0.0.1"},
       via("10.77.0.1"), CredentialRouteFault::kProxyOffLoopback},
      {"http off the loopback",
       URLHost{"http", "10.77.0.1"},
       {},
       CredentialRouteFault::kNeitherHttpsNorLoopback},
      {"http to a name", URLHost{"http", "db.example.test"}, via("127.0.0.1"),
       CredentialRouteFault::kNeitherHttpsNorLoopback},
      {"another scheme",
       URLHost{"ftp", "127.0.0.1"},
       {},
       CredentialRouteFault::kNeitherHttpsNorLoopback},
      {"no URL", std::nullopt, {}, CredentialRouteFault::kNeitherHttpsNorLoopback},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CheckCredentialRoute(row.target, row.proxy), row.fault);
  }
}

// A request that carries a platform credential is refused before anything is sent where the
// rule does not let it go, and sent where it does; peers off the loopback sit on an address of a
// network of the test's own.
TEST(RouteTest, APlatformCredentialGoesOnlyWhereTheRuleLetsIt) {
  constexpr const char* kOff = "10.77.0.1";
  NetworkNamespace network({kOff});
  if (!network.error().empty()) GTEST_SKIP() << "no network namespace here: " << network.error();
  network.Run([&] {
    TestServer loopback;
    TestServer loopback_proxy("127.0.0.2");
    TestServer off(kOff);
    TestServer off_proxy(kOff);
    std::vector<test_support::HandlerScope> handling;
    for (TestServer* s : {&loopback, &loopback_proxy, &off, &off_proxy}) {
      handling.push_back(s->SetHandler([](const test_support::RecordedRequest& r) {
        return CannedResponse::Text(r.method == "CONNECT" ? 404 : 200, "ok");
      }));
    }
    struct Row {
      const char* name;
      std::string url;
      EnvList env;
      bool flagged;
      TestServer* reached;  // nullptr: refused, nothing reaches any server
      std::string text;     // part of the refusal's text
    };
    const std::string off_url = off.url() + "/identity/token";
    const std::string loop_url = loopback.url() + "/identity/token";
    const Row rows[] = {
        {"http to the loopback", loop_url, {}, true, &loopback, ""},
        {"http to the loopback through a loopback proxy",
         loop_url,
         {{"http_proxy", loopback_proxy.url()}},
         true,
         &loopback_proxy,
         ""},
        {"http to the loopback through a proxy off it",
         loop_url,
         {{"http_proxy", "http://pu:proxy-pw-1@" + off_proxy.url().substr(7)}},
         true,
         nullptr,
         "; the URL " + loop_url + " would go through the proxy http://pu:xxxxx@" +
             off_proxy.url().substr(7) + "/ (http_proxy), which is not on a loopback address."},
        {"http off the loopback",
         off_url,
         {},
         true,
         nullptr,
         "; the URL " + off_url + " is neither."},
        {"http off the loopback, written http:/",
         "http:/" + off_url.substr(7),
         {},
         true,
         nullptr,
         " is neither."},
        {"https through a proxy off the loopback",
         "https://db.example.test/identity/token",
         {{"https_proxy", off_proxy.url()}},
         true,
         &off_proxy,
         ""},
        {"a request without a platform credential", off_url, {}, false, &off, ""},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      ScopedEnv env;
      SetProxyEnvironment(env, row.env);
      size_t before = 0;
      for (TestServer* s : {&loopback, &loopback_proxy, &off, &off_proxy}) {
        before += s->request_count();
      }
      const size_t reached_before = row.reached ? row.reached->request_count() : 0;
      ClientOptions o;
      o.transparent_gzip = false;
      o.connect_timeout = std::chrono::milliseconds(2000);
      Client client(o);
      auto out = client.Send(Request{.method = "POST",
                                     .url = row.url,
                                     .body = io::FromString("refresh_token=refresh-secret-1"),
                                     .content_length = 30,
                                     .carries_platform_credential = row.flagged});
      if (out.ok()) out.value.body->Close();
      size_t after = 0;
      for (TestServer* s : {&loopback, &loopback_proxy, &off, &off_proxy}) {
        after += s->request_count();
      }
      if (row.reached == nullptr) {
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(KindOf(out.error), FailureKind::kCredentialRouteRefused);
        EXPECT_TRUE(RefusedByCredentialRule(out.error));
        const std::string text = out.error.Message();
        EXPECT_TRUE(text.starts_with("Post ")) << text;
        EXPECT_NE(text.find(std::string(kPlatformCredentialRule) + "; the URL "), std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with(row.text)) << text;
        EXPECT_EQ(text.find("proxy-pw-1"), std::string::npos) << text;
        EXPECT_EQ(after, before);
      } else {
        // An https request through a proxy opens a tunnel, which the test proxy does not give.
        if (out.ok() || KindOf(out.error) == FailureKind::kCredentialRouteRefused) {
          ASSERT_TRUE(out.ok()) << out.error.Message();
        }
        EXPECT_EQ(row.reached->request_count() - reached_before, 1u);
        EXPECT_EQ(after - before, 1u);
      }
    }
  });
}

// Only a request that the rule refused at its first hop, with nothing of it sent, is the rule's own
// refusal: a redirect that the rule refused came after the first request went out, and a request
// refused for another reason before sending is not the rule's. 0.0.0.0 is off the loopback, and a
// connection to it stays on this machine.
TEST(RouteTest, OnlyARefusalBeforeAnythingWasSentIsTheRulesOwn) {
  TestServer server;
  const std::string off = "http://0.0.0.0:" + std::to_string(server.port()) + "/identity/token";
  auto server_handling = server.SetHandler([&](const test_support::RecordedRequest& r) {
    if (r.path != "/moved") return CannedResponse::Text(200, "ok");
    CannedResponse moved = CannedResponse::Text(303, "see other");
    moved.headers.emplace_back("Location", off);
    return moved;
  });
  struct Row {
    const char* name;
    std::string url;
    HeaderList headers;
    size_t requests;  // that reached the server
    bool rules_own;
    FailureKind kind;
  };
  const Row rows[] = {
      {"a first hop off the loopback", off, {}, 0, true, FailureKind::kCredentialRouteRefused},
      {"a redirect off the loopback",
       server.url() + "/moved",
       {},
       1,
       false,
       FailureKind::kCredentialRouteRefused},
      {"a header that cannot be sent",
       server.url() + "/identity/token",
       {{"X-A", "a\r\nb"}},
       0,
       false,
       FailureKind::kInvalidRequest},
  };
  ScopedEnv env;
  SetProxyEnvironment(env, {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server.request_count();
    Client client(ClientOptions{});
    auto out = client.Send(Request{.method = "POST",
                                   .url = row.url,
                                   .headers = row.headers,
                                   .body = io::FromString("refresh_token=refresh-secret-1"),
                                   .content_length = 30,
                                   .carries_platform_credential = true});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), row.kind) << out.error.Message();
    EXPECT_EQ(RefusedByCredentialRule(out.error), row.rules_own) << out.error.Message();
    // The rule's refusal, at any hop, is final: a retry would meet it again.
    EXPECT_EQ(IsFinal(KindOf(out.error)), row.kind == FailureKind::kCredentialRouteRefused);
    EXPECT_EQ(server.request_count() - before, row.requests);
  }
}

// The rule holds on every hop, whatever the request's redirect setting: a request that carries a
// platform credential, let to follow redirects to other origins, is redirected from an allowed
// loopback endpoint to where the rule does not let it go, and is refused before anything reaches
// the target (or the proxy the target's hop would take).
TEST(RouteTest, APlatformCredentialIsCheckedOnEveryRedirectHop) {
  constexpr const char* kOff = "10.77.0.1";
  NetworkNamespace network({kOff});
  if (!network.error().empty()) GTEST_SKIP() << "no network namespace here: " << network.error();
  network.Run([&] {
    TestServer start;
    TestServer other_loopback("127.0.0.2");
    TestServer off(kOff);
    TestServer off_proxy(kOff);
    struct Row {
      const char* name;
      int code;
      const char* method;
      std::string location;
      EnvList env;
      TestServer* reached;  // nullptr: refused after the first hop
      std::string text;     // the end of the refusal's text
    };
    const std::string off_target = off.url() + "/identity/token";
    // Another name of the loopback, which no_proxy does not name.
    const std::string by_name =
        "http://localhost:" + std::to_string(other_loopback.port()) + "/identity/token";
    const Row rows[] = {
        {"307 POST to http off the loopback",
         307,
         "POST",
         off_target,
         {},
         nullptr,
         "; the URL " + off_target + " is neither."},
        {"302 GET to http off the loopback",
         302,
         "GET",
         off_target,
         {},
         nullptr,
         "; the URL " + off_target + " is neither."},
        {"303 POST to http off the loopback",
         303,
         "POST",
         off_target,
         {},
         nullptr,
         "; the URL " + off_target + " is neither."},
        {"308 POST to the loopback through a proxy off it",
         308,
         "POST",
         by_name,
         {{"http_proxy", off_proxy.url()}, {"no_proxy", "127.0.0.1"}},
         nullptr,
         "; the URL " + by_name + " would go through the proxy " + off_proxy.url() +
             "/ (http_proxy), which is not on a loopback address."},
        {"307 POST to another loopback address",
         307,
         "POST",
         other_loopback.url() + "/identity/token",
         {},
         &other_loopback,
         ""},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      ScopedEnv env;
      SetProxyEnvironment(env, row.env);
      auto start_handling = start.SetHandler([&row](const test_support::RecordedRequest&) {
        return CannedResponse{.status = row.code, .headers = {{"Location", row.location}}};
      });
      std::vector<test_support::HandlerScope> handling;
      for (TestServer* s : {&other_loopback, &off, &off_proxy}) {
        handling.push_back(
            s->SetHandler([](const auto&) { return CannedResponse::Text(200, "token"); }));
      }
      const size_t at_start = start.request_count();
      const size_t elsewhere_before =
          other_loopback.request_count() + off.request_count() + off_proxy.request_count();
      const size_t reached_before = row.reached ? row.reached->request_count() : 0;
      ClientOptions o;
      o.transparent_gzip = false;
      o.connect_timeout = std::chrono::milliseconds(2000);
      Client client(o);
      Request request{.method = row.method,
                      .url = start.url() + "/identity/token",
                      .carries_platform_credential = true};
      if (std::string(row.method) == "POST") {
        request.body = io::FromString("refresh_token=refresh-secret-1");
        request.content_length = 30;
      }
      auto out = client.Send(std::move(request));
      if (out.ok()) out.value.body->Close();
      EXPECT_EQ(start.request_count() - at_start, 1u);
      const size_t elsewhere =
          other_loopback.request_count() + off.request_count() + off_proxy.request_count();
      if (row.reached == nullptr) {
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(KindOf(out.error), FailureKind::kCredentialRouteRefused);
        const std::string text = out.error.Message();
        EXPECT_NE(text.find(std::string(kPlatformCredentialRule) + "; the URL "), std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with(row.text)) << text;
        EXPECT_EQ(elsewhere, elsewhere_before) << "the redirect's target was reached";
      } else {
        ASSERT_TRUE(out.ok()) << out.error.Message();
        EXPECT_EQ(out.value.status_code, 200);
        EXPECT_EQ(row.reached->request_count() - reached_before, 1u);
        EXPECT_EQ(elsewhere - elsewhere_before, 1u);
      }
    }
  });
}

// libcurl turns the user information of the URL, and of the proxy, into basic credentials, also
// where the URL is written http:/ or http:/// and where it names a user alone: what it sends is
// held, the encoded value and the password.
TEST(RouteTest, TheCredentialsLibcurlSendsOfUserInformationAreHeld) {
  TestServer server;
  auto server_handling =
      server.SetHandler([](const auto&) { return CannedResponse::Text(200, "ok"); });
  const std::string authority = server.url().substr(7);
  struct Row {
    const char* name;
    std::string url;
    EnvList env;
    const char* header;
    std::string user;
    std::string password;
  };
  const Row rows[] = {
      {"http:/ service URL",
       "http:/admin:LONGPASS-SECRET-1@" + authority + "/db",
       {},
       "Authorization",
       "admin",
       "LONGPASS-SECRET-1"},
      {"http:/// service URL",
       "http:///admin:LONGPASS-SECRET-2@" + authority + "/db",
       {},
       "Authorization",
       "admin",
       "LONGPASS-SECRET-2"},
      {"a user name alone",
       "http://APIKEY-AS-USER-SECRET-3@" + authority + "/db",
       {},
       "Authorization",
       "APIKEY-AS-USER-SECRET-3",
       ""},
      {"an encoded password",
       "http://user-1:pw%2Fslash-44@" + authority + "/db",
       {},
       "Authorization",
       "user-1",
       "pw/slash-44"},
      {"http:/ proxy",
       "http://db.example.test/db",
       {{"http_proxy", "http:/pu:PROXYPASS-SECRET-5@" + authority}},
       "Proxy-Authorization",
       "pu",
       "PROXYPASS-SECRET-5"},
      {"a proxy user alone",
       "http://db.example.test/db",
       {{"http_proxy", "http://PROXY-USER-SECRET-6@" + authority}},
       "Proxy-Authorization",
       "PROXY-USER-SECRET-6",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    SetProxyEnvironment(env, row.env);
    ClientOptions o;
    o.transparent_gzip = false;
    Client client(o);
    auto out = client.Send(Request{.url = row.url});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    out.value.body->Close();
    const std::optional<std::string> sent = server.last().Header(row.header);
    ASSERT_TRUE(sent.has_value());
    const std::string encoded = EncodedBasicCredentials(row.user, row.password);
    EXPECT_EQ(*sent, "Basic " + encoded);
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, "got " + encoded + "."),
              "got " + std::string(redact::kMark) + ".");
    if (!row.password.empty()) {
      EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, "pw " + row.password + "."),
                "pw " + std::string(redact::kMark) + ".");
    }
  }
}

}  // namespace
}  // namespace platform::http
