// Where proxies from the environment may take the host user's identity token: over plain http
// only straight to a loopback address, or through a proxy that is itself on one. Each run takes
// place in a network namespace of the test's own, where the proxy "off the loopback" sits on
// 10.55.0.1 of that namespace's loopback device: nothing leaves the machine, whatever the
// plug-in does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/network_namespace.h"

namespace test_support::e2e {
namespace {

const char kOffLoopback[] = "10.55.0.1";
const char kConfigFailure[] = "FAILED\nCould not configure the plugin:\n";
// What the identity-service authenticator's rows exchange.
const char kRouteApiKey[] = "apikey-route-Zq4-1";
const char kRouteIamToken[] = "iam-route-token-Zq4-2";

// Where the command's request must go.
enum class Route {
  kRefused,        // nowhere: the plug-in refuses before sending
  kDirect,         // straight to the service
  kLoopbackProxy,  // through the proxy on 127.0.0.1
  kOtherProxy,     // through the proxy on 10.55.0.1
  kTunnel,         // a CONNECT to the proxy on 10.55.0.1, which refuses it
};

struct ProxyRow {
  std::string name;
  // The proxy variables. In values, <OFF> stands for the base URL of the proxy on 10.55.0.1,
  // <OFFHOST> for its host and port, <LO> for the base URL of the proxy on 127.0.0.1.
  EnvList env;
  Route route;
  bool https = false;              // the service URL is https (its certificate checks off)
  bool basic = false;              // basic credentials of the service instead of the host token
  std::string refused_proxy = "";  // the proxy as the refusal names it
  std::string refused_from = "";   // the variable it was read from
};

std::string Expand(std::string text, const std::string& off, const std::string& lo) {
  const std::pair<std::string, std::string> names[] = {
      {"<OFFHOST>", off.substr(std::string("http://").size())}, {"<OFF>", off}, {"<LO>", lo}};
  for (const auto& [name, value] : names) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The peers of a run, in a network namespace of the test's own: the service and a proxy on
// 127.0.0.1, and a proxy on 10.55.0.1. Each answers as a forwarding proxy would (with the
// service's answer, a tunnel refused), and a token request as the identity service would, so that
// only the plug-in's own refusal keeps a command from working.
template <class Row>
class OffLoopbackPeers : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
    network_ = std::make_unique<NetworkNamespace>(std::vector<std::string>{kOffLoopback});
    if (!network_->error().empty()) {
      GTEST_SKIP() << "cannot make a network namespace here (" << network_->error()
                   << "); the proxy off the loopback needs one";
    }
    network_->Run([this] {
      service_ = std::make_unique<TestServer>();
      loopback_proxy_ = std::make_unique<TestServer>();
      other_proxy_ = std::make_unique<TestServer>(kOffLoopback);
    });
    for (TestServer* server : {service_.get(), loopback_proxy_.get(), other_proxy_.get()}) {
      handling_.push_back(server->SetHandler([](const RecordedRequest& request) {
        if (request.method == "CONNECT") return CannedResponse::Text(403, "no tunnels");
        if (request.target.find("/identity/token") != std::string::npos) {
          return CannedResponse::Json(200, TokenReply(kRouteIamToken));
        }
        return CannedResponse::Json(200, CapacityAnswer());
      }));
    }
  }

  void TearDown() override {
    if (network_ == nullptr || !network_->error().empty()) return;
    // The servers go on the namespace's thread, before the namespace itself.
    network_->Run([this] {
      service_.reset();
      loopback_proxy_.reset();
      other_proxy_.reset();
    });
  }

  HostHome home_;
  std::unique_ptr<NetworkNamespace> network_;
  std::unique_ptr<TestServer> service_;
  std::unique_ptr<TestServer> loopback_proxy_;
  std::unique_ptr<TestServer> other_proxy_;
  std::vector<test_support::HandlerScope> handling_;
};

class HostTokenThroughProxies : public OffLoopbackPeers<ProxyRow> {};

TEST_P(HostTokenThroughProxies, GoesOnlyThroughALoopbackProxy) {
  const ProxyRow& row = GetParam();
  const std::string off = other_proxy_->url();
  const std::string lo = loopback_proxy_->url();
  const std::string token = IdentityToken(NowSeconds() + 3600);
  HostConfig config;
  config.iam_token = "Bearer " + token;
  config.iam_refresh_token = "rt-secret-1";
  config.ssl_disabled = row.https;
  home_.WriteConfig(config);

  // An https service is never reached: the proxy refuses the tunnel.
  const std::string service_url =
      row.https ? "https://127.0.0.1:" + std::to_string(service_->port()) : service_->url();
  EnvList env = {{"PELORIN_URL", service_url}};
  if (row.basic) {
    env.insert(env.end(), {{"PELORIN_AUTH_TYPE", "basic"},
                           {"PELORIN_USERNAME", "user-1"},
                           {"PELORIN_PASSWORD", "pw-basic-1"}});
  }
  for (const auto& [name, value] : row.env) env.emplace_back(name, Expand(value, off, lo));

  ProcessResult r;
  network_->Run([&] { r = RunPlugin(home_, {"classic", "capacity"}, env); });
  RecordRun(r);

  const std::string bearer = "Bearer " + token;
  auto expect_none = [](const TestServer& server, const std::string& what) {
    EXPECT_EQ(server.request_count(), 0u) << what << " received a request";
  };
  // The one request that reached the server, with the credential the row sends.
  auto expect_request = [&](const TestServer& server, const std::string& target) {
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest got = server.last();
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.target, target);
    const std::string authorization = got.Header("Authorization").value_or("");
    if (row.basic) {
      EXPECT_EQ(authorization.rfind("Basic ", 0), 0u) << authorization;
    } else {
      EXPECT_EQ(authorization, bearer);
    }
  };

  switch (row.route) {
    case Route::kRefused: {
      EXPECT_EQ(r.exit_status, 1) << Describe(r);
      EXPECT_EQ(r.out, "");
      const std::string refusal =
          "a request that carries a credential of the platform is sent only over https, or over "
          "http to a loopback address (127.0.0.0/8, ::1, localhost); the service URL " +
          service_url + " would go through the proxy " + Expand(row.refused_proxy, off, lo) + " (" +
          row.refused_from + "), which is not on a loopback address.";
      EXPECT_EQ(r.err, kConfigFailure + refusal + "\n\n");
      for (TestServer* server : {service_.get(), loopback_proxy_.get(), other_proxy_.get()}) {
        expect_none(*server, server->url());
      }
      break;
    }
    case Route::kDirect:
    case Route::kLoopbackProxy:
    case Route::kOtherProxy: {
      // One server gets the request: the service itself, or a proxy, which gets the whole URL.
      TestServer* const via = row.route == Route::kDirect          ? service_.get()
                              : row.route == Route::kLoopbackProxy ? loopback_proxy_.get()
                                                                   : other_proxy_.get();
      EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
      expect_request(*via, via == service_.get() ? kCapacityPath : service_url + kCapacityPath);
      for (TestServer* server : {service_.get(), loopback_proxy_.get(), other_proxy_.get()}) {
        if (server != via) expect_none(*server, server->url());
      }
      break;
    }
    case Route::kTunnel: {
      // Not the token's refusal: the request went into a tunnel, which the proxy refused.
      EXPECT_EQ(r.exit_status, 1) << Describe(r);
      EXPECT_EQ(r.err.find("is not on a loopback address"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("CONNECT"), std::string::npos) << r.err;
      const std::vector<RecordedRequest> seen = other_proxy_->requests();
      ASSERT_FALSE(seen.empty());
      for (const RecordedRequest& request : seen) {
        EXPECT_EQ(request.method, "CONNECT");
        EXPECT_FALSE(request.Header("Authorization").has_value());
        for (const auto& [name, value] : request.headers) {
          EXPECT_EQ(value.find(token), std::string::npos) << name;
        }
      }
      expect_none(*service_, "the service");
      break;
    }
  }
  // No proxy password is ever shown.
  EXPECT_EQ(r.err.find("pw-proxy-1"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("pw-proxy-1"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, HostTokenThroughProxies,
    ::testing::Values(
        ProxyRow{"HttpProxyOffTheLoopback",
                 {{"http_proxy", "<OFF>"}},
                 Route::kRefused,
                 false,
                 false,
                 "<OFF>/",
                 "http_proxy"},
        ProxyRow{"ItsPasswordMasked",
                 {{"http_proxy", "http://pu:pw-proxy-1@<OFFHOST>"}},
                 Route::kRefused,
                 false,
                 false,
                 "http://pu:xxxxx@<OFFHOST>/",
                 "http_proxy"},
        ProxyRow{"WithoutAScheme",
                 {{"http_proxy", "<OFFHOST>"}},
                 Route::kRefused,
                 false,
                 false,
                 "<OFF>/",
                 "http_proxy"},
        ProxyRow{"AllProxy",
                 {{"all_proxy", "<OFF>"}},
                 Route::kRefused,
                 false,
                 false,
                 "<OFF>/",
                 "all_proxy"},
        ProxyRow{"UpperCaseAllProxy",
                 {{"ALL_PROXY", "<OFF>"}},
                 Route::kRefused,
                 false,
                 false,
                 "<OFF>/",
                 "ALL_PROXY"},
        ProxyRow{"NoProxyForAnotherHost",
                 {{"http_proxy", "<OFF>"}, {"no_proxy", "example.test,127.0.0.2"}},
                 Route::kRefused,
                 false,
                 false,
                 "<OFF>/",
                 "http_proxy"},
        // libcurl reads no upper-case HTTP_PROXY: the request goes direct.
        ProxyRow{"UpperCaseHttpProxyIsNotRead", {{"HTTP_PROXY", "<OFF>"}}, Route::kDirect},
        ProxyRow{"NoProxyNamesTheService",
                 {{"http_proxy", "<OFF>"}, {"NO_PROXY", "example.test, 127.0.0.1"}},
                 Route::kDirect},
        ProxyRow{
            "NoProxyForEveryHost", {{"http_proxy", "<OFF>"}, {"no_proxy", "*"}}, Route::kDirect},
        ProxyRow{"ProxyOnTheLoopback", {{"http_proxy", "<LO>"}}, Route::kLoopbackProxy},
        // https goes through a tunnel that the proxy cannot read: unchanged.
        ProxyRow{"HttpsThroughATunnel",
                 {{"https_proxy", "<OFF>"}, {"http_proxy", "<OFF>"}},
                 Route::kTunnel,
                 true},
        // The service's own credentials may go anywhere the user sends them; and the proxy in
        // the namespace is live.
        ProxyRow{"BasicCredentialsOfTheService",
                 {{"http_proxy", "<OFF>"}},
                 Route::kOtherProxy,
                 false,
                 true}),
    [](const ::testing::TestParamInfo<ProxyRow>& info) { return info.param.name; });

// The identity-service authenticator (PELORIN_AUTH_TYPE=iam) sends its API key and the tokens it
// gets for it under the same rule: over plain http only straight to a loopback address, or
// through a proxy that is itself on one, for the token request and for every service request
// that carries its token alike. The token service is the peer on 127.0.0.1 unless the row puts it
// off the loopback.
enum class IamOff {
  kNone,        // token service and service on 127.0.0.1, no proxy: the command works
  kTokenURL,    // PELORIN_AUTH_URL names the peer off the loopback
  kTokenProxy,  // http_proxy names the peer off the loopback, with a password
  kServiceURL,  // PELORIN_URL names the peer off the loopback
};

struct IamRouteRow {
  std::string name;
  IamOff off;
};

class IamCredentialRoutes : public OffLoopbackPeers<IamRouteRow> {};

TEST_P(IamCredentialRoutes, GoOnlyOverHttpsOrToTheLoopback) {
  const IamRouteRow& row = GetParam();
  TestServer& tokens = *loopback_proxy_;
  TestServer& off = *other_proxy_;
  const std::string off_host = off.url().substr(std::string("http://").size());
  EnvList env = {{"PELORIN_URL", row.off == IamOff::kServiceURL ? off.url() : service_->url()},
                 {"PELORIN_AUTH_TYPE", "iam"},
                 {"PELORIN_APIKEY", kRouteApiKey},
                 {"PELORIN_AUTH_URL", row.off == IamOff::kTokenURL ? off.url() : tokens.url()}};
  if (row.off == IamOff::kTokenProxy) {
    env.emplace_back("http_proxy", "http://user-1:pw-proxy-1@" + off_host);
  }

  ProcessResult r;
  network_->Run([&] {
    r = RunPlugin({{"classic", "capacity"}, home_.Env(env), home_.home(), ""});
  });
  RecordRun(r);
  EXPECT_EQ(off.request_count(), 0u) << "the peer off the loopback was reached";

  if (row.off == IamOff::kNone) {
    EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
    ASSERT_EQ(tokens.request_count(), 1u);
    EXPECT_NE(tokens.last().body.find(kRouteApiKey), std::string::npos);
    ASSERT_EQ(service_->request_count(), 1u);
    EXPECT_EQ(service_->last().Header("Authorization").value_or(""),
              std::string("Bearer ") + kRouteIamToken);
    return;
  }

  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  std::string refused = off.url() + kCapacityPath + " is neither.";
  if (row.off == IamOff::kTokenURL) refused = off.url() + "/identity/token is neither.";
  if (row.off == IamOff::kTokenProxy) {
    refused = tokens.url() + "/identity/token would go through the proxy http://user-1:xxxxx@" +
              off_host + "/ (http_proxy), which is not on a loopback address.";
  }
  const std::string refusal =
      "a request that carries a credential of the platform is sent only over https, or over http "
      "to a loopback address (127.0.0.0/8, ::1, localhost); the URL " +
      refused;
  EXPECT_NE(r.err.find(refusal), std::string::npos) << Describe(r);
  // Only the service URL's row gets a token (from the loopback); its request is never sent.
  EXPECT_EQ(tokens.request_count(), row.off == IamOff::kServiceURL ? 1u : 0u);
  EXPECT_EQ(service_->request_count(), 0u);
  for (const std::string secret : {kRouteApiKey, kRouteIamToken, "pw-proxy-1"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << "\n" << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, IamCredentialRoutes,
    ::testing::Values(IamRouteRow{"AllOnTheLoopback", IamOff::kNone},
                      IamRouteRow{"TokenURLOffTheLoopback", IamOff::kTokenURL},
                      IamRouteRow{"TokenRequestThroughAProxyOffTheLoopback", IamOff::kTokenProxy},
                      IamRouteRow{"ServiceURLOffTheLoopback", IamOff::kServiceURL}),
    [](const ::testing::TestParamInfo<IamRouteRow>& info) { return info.param.name; });

}  // namespace
}  // namespace test_support::e2e
