// The transport's edges as the plug-in meets them: where the host user's refresh token may go,
// what is held of the user information libcurl sends, status lines and empty redirects. Peers
// "off the loopback" sit on an address of a network namespace of the test's own, so nothing
// leaves the machine whatever the plug-in does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/gunzip.h"
#include "testing/net/scripted_server.h"
#include "testing/network_namespace.h"

namespace test_support::e2e {
namespace {

const char kOffLoopbackAddress[] = "10.77.0.1";

// The base64 of "user:password", as HTTP Basic authentication sends it after "Basic ".
std::string BasicValueOf(const std::string& user, const std::string& password) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Where the refresh of an expired host token is pointed. The endpoint and the proxy are the
// identity service on the loopback, the same off it, and a proxy off it; none of the refusals
// sends anything anywhere, and the command fails with the refusal, in place of "No credentials
// provided.".
struct RefreshRow {
  const char* name;
  bool endpoint_off_loopback;  // the identity service on 10.77.0.1, else on 127.0.0.1
  bool through_proxy;          // http_proxy names the proxy on 10.77.0.1
  bool endpoint_from_env;      // IAM_ENDPOINT, else the host file's IAMEndpoint
  // Basic authentication of the service without a password: its error comes first.
  bool incomplete_configuration = false;
};

class RefreshTokenRoute : public ::testing::TestWithParam<RefreshRow> {};

TEST_P(RefreshTokenRoute, ReachesNeitherAProxyNorAnEndpointOffTheLoopback) {
  ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
  const RefreshRow& row = GetParam();
  NetworkNamespace network({kOffLoopbackAddress});
  if (!network.error().empty()) GTEST_SKIP() << "no network namespace here: " << network.error();
  std::unique_ptr<TestServer> service, identity, off_identity, off_proxy;
  network.Run([&] {
    service = std::make_unique<TestServer>();
    identity = std::make_unique<TestServer>();
    off_identity = std::make_unique<TestServer>(kOffLoopbackAddress);
    off_proxy = std::make_unique<TestServer>(kOffLoopbackAddress);
  });
  const std::string fresh = IdentityToken(NowSeconds() + 3600);
  std::vector<test_support::HandlerScope> handling;
  for (TestServer* s : {identity.get(), off_identity.get(), off_proxy.get()}) {
    handling.push_back(s->SetHandler(
        [&](const RecordedRequest&) { return CannedResponse::Json(200, TokenReply(fresh)); }));
  }
  auto service_handling = service->SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });

  const std::string endpoint = row.endpoint_off_loopback ? off_identity->url() : identity->url();
  HostHome home;
  HostConfig config;
  config.iam_token = "Bearer " + IdentityToken(NowSeconds() - 60);
  config.iam_refresh_token = "rt-edge-secret-1";
  if (!row.endpoint_from_env) config.iam_endpoint = endpoint;
  home.WriteConfig(config);
  const std::string before = home.ReadConfig();

  // The service URL alone would make an external configuration without a credential, whose
  // error comes first: it is given only beside the incomplete configuration.
  EnvList env;
  if (row.endpoint_from_env) env.emplace_back("IAM_ENDPOINT", endpoint);
  if (row.through_proxy) env.emplace_back("http_proxy", off_proxy->url());
  if (row.incomplete_configuration) {
    env.insert(env.end(), {{"PELORIN_URL", service->url()},
                           {"PELORIN_AUTH_TYPE", "basic"},
                           {"PELORIN_USERNAME", "user-1"}});
  }
  ProcessResult r;
  network.Run([&] { r = RunPlugin(home, {"classic", "capacity"}, env); });
  RecordRun(r);

  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  const std::string token_url = endpoint + "/identity/token";
  const std::string refusal =
      "Post \"" + token_url +
      "\": a request that carries a credential of the platform is sent only over https, or over "
      "http to a loopback address (127.0.0.0/8, ::1, localhost); the URL " +
      token_url +
      (row.through_proxy ? " would go through the proxy " + off_proxy->url() +
                               "/ (http_proxy), which is not on a loopback address."
                         : std::string(" is neither."));
  EXPECT_TRUE(r.err.starts_with(kCredentialsFailure)) << r.err;
  const std::string reason = row.incomplete_configuration
                                 ? "The Password property is required but was not specified."
                                 : refusal;
  EXPECT_TRUE(r.err.ends_with("Error:\n" + reason + "\n\n")) << r.err;
  EXPECT_EQ(off_identity->request_count(), 0u) << "the endpoint off the loopback was reached";
  EXPECT_EQ(off_proxy->request_count(), 0u) << "the proxy off the loopback was reached";
  EXPECT_EQ(identity->request_count(), 0u) << "the refresh went out";
  for (const RecordedRequest& got : service->requests()) {
    EXPECT_EQ(got.Header("Authorization"), std::nullopt) << "the service got a token";
  }
  EXPECT_EQ(r.out.find("rt-edge-secret-1"), std::string::npos);
  EXPECT_EQ(r.err.find("rt-edge-secret-1"), std::string::npos);
  EXPECT_EQ(home.ReadConfig(), before) << "nothing was stored";
  network.Run([&] {
    service.reset();
    identity.reset();
    off_identity.reset();
    off_proxy.reset();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RefreshTokenRoute,
    ::testing::Values(
        RefreshRow{"LoopbackEndpointThroughAProxyOffIt", false, true, false},
        RefreshRow{"LoopbackEndpointFromTheEnvironmentThroughAProxyOffIt", false, true, true},
        RefreshRow{"PlainHttpEndpointOffTheLoopback", true, false, false},
        RefreshRow{"PlainHttpEndpointOffTheLoopbackFromTheEnvironment", true, false, true},
        RefreshRow{"ProxyOffTheLoopbackBesideAnIncompleteConfiguration", false, true, true, true},
        RefreshRow{"EndpointOffTheLoopbackBesideAnIncompleteConfiguration", true, false, false,
                   true}),
    [](const ::testing::TestParamInfo<RefreshRow>& info) { return std::string(info.param.name); });

// A request that carries the identity-service authenticator's token, refused by the rule for
// platform credentials, with retries on: the refusal is final. The write that a service on the
// loopback redirects (307) to plain http off it is sent once, and nothing is sent to a service
// URL off the loopback; the error comes at once, with one failed attempt in the trace and no
// retry.
TEST(TransportEdges, ARefusalOfTheCredentialRuleIsNotRetried) {
  ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
  NetworkNamespace network({kOffLoopbackAddress});
  if (!network.error().empty()) GTEST_SKIP() << "no network namespace here: " << network.error();
  std::unique_ptr<TestServer> service, tokens, off;
  network.Run([&] {
    service = std::make_unique<TestServer>();
    tokens = std::make_unique<TestServer>();
    off = std::make_unique<TestServer>(kOffLoopbackAddress);
  });
  auto tokens_handling = tokens->SetHandler([](const RecordedRequest&) {
    return CannedResponse::Json(200, TokenReply("iam-final-token-1"));
  });
  auto off_handling = off->SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
  const std::string off_target = off->url() + kCapacityPath;
  auto service_handling = service->SetHandler([&off_target](const RecordedRequest&) {
    CannedResponse moved;
    moved.status = 307;
    moved.headers = {{"Location", off_target}};
    return moved;
  });
  struct Row {
    const char* name;
    bool service_off_loopback;  // else the service on the loopback redirects the write off it
  };
  for (const Row row :
       {Row{"a redirected write", false}, Row{"a service off the loopback", true}}) {
    SCOPED_TRACE(row.name);
    const size_t service_before = service->request_count();
    const std::string service_url = row.service_off_loopback ? off->url() : service->url();
    HostHome home;
    ProcessResult r;
    network.Run([&] {
      r = RunPlugin(home, {"classic", "capacity-update", "--blocks", "5"},
                    {{"PELORIN_URL", service_url},
                     {"PELORIN_AUTH_TYPE", "iam"},
                     {"PELORIN_APIKEY", "apikey-final-1"},
                     {"PELORIN_AUTH_URL", tokens->url()},
                     {"PELORIN_ENABLE_RETRIES", "true"},
                     {"PELORIN_MAX_RETRIES", "2"},
                     {"HALCYR_TRACE", "true"}});
    });
    RecordRun(r, row.name);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(off->request_count(), 0u) << "the service off the loopback was reached";
    EXPECT_EQ(service->request_count() - service_before, row.service_off_loopback ? 0u : 1u)
        << "the write was sent again";
    const std::string refusal =
        "Put \"" + off_target +
        "\": a request that carries a credential of the platform is sent only over https, or over "
        "http to a loopback address (127.0.0.0/8, ::1, localhost); the URL " +
        off_target + " is neither.";
    EXPECT_TRUE(r.err.ends_with(refusal + "\n\n")) << Describe(r);
    // The retrying client's lines: the request, its one failed attempt, no retry.
    auto count = [&r](const std::string& text) {
      size_t n = 0;
      for (size_t at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1)) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(count("[DEBUG] PUT " + service_url + kCapacityPath + "\n"), 1u) << r.err;
    EXPECT_EQ(count("[ERR] PUT " + service_url + kCapacityPath + " request failed: " + refusal), 1u)
        << r.err;
    EXPECT_EQ(count("retrying in"), 0u) << r.err;
    EXPECT_EQ(r.err.find("apikey-final-1"), std::string::npos);
  }
  network.Run([&] {
    service.reset();
    tokens.reset();
    off.reset();
  });
}

// A peer that quotes the credential it got, the Basic value without its scheme word, in an error
// answer: the value libcurl made of a URL's user information is held, so the plug-in shows none
// of it, nor the password.
struct QuotedCredentialRow {
  const char* name;
  // In the values: <SVC> stands for the service's host and port, <PROXY> for the recording
  // proxy's, <TOKEN> for the token service's.
  EnvList env;
  const char* quoted_header;  // the header the peer quotes
  std::string user;
  std::string password;
};

std::string ExpandAddresses(std::string text, const TestServer& service, const TestServer& proxy,
                            const TestServer& tokens) {
  const std::pair<std::string, std::string> names[] = {{"<SVC>", service.url().substr(7)},
                                                       {"<PROXY>", proxy.url().substr(7)},
                                                       {"<TOKEN>", tokens.url().substr(7)}};
  for (const auto& [name, value] : names) {
    for (size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
  }
  return text;
}

class QuotedCredential : public ::testing::TestWithParam<QuotedCredentialRow> {};

TEST_P(QuotedCredential, IsNotShown) {
  ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
  const QuotedCredentialRow& row = GetParam();
  TestServer service, proxy, tokens;
  const std::string header = row.quoted_header;
  auto quoting = [header](const RecordedRequest& got) {
    std::string value = got.Header(header).value_or("none");
    if (value.rfind("Basic ", 0) == 0) value = value.substr(6);
    return CannedResponse::Json(
        400, R"({"error":"bad_request","reason":"credential )" + value + R"( refused"})");
  };
  auto service_handling = service.SetHandler(quoting);
  auto proxy_handling = proxy.SetHandler(quoting);
  auto tokens_handling = tokens.SetHandler(quoting);
  HostHome home;
  EnvList env;
  for (const auto& [name, value] : row.env) {
    env.emplace_back(name, ExpandAddresses(value, service, proxy, tokens));
  }
  ProcessResult r = RunPlugin(home, {"classic", "capacity"}, env);
  RecordRun(r);
  EXPECT_NE(r.exit_status, 0) << Describe(r);
  size_t quoted = 0;
  for (const TestServer* s : {&service, &proxy, &tokens}) {
    for (const RecordedRequest& got : s->requests()) {
      if (got.Header(header).value_or("") == "Basic " + BasicValueOf(row.user, row.password)) {
        ++quoted;
      }
    }
  }
  EXPECT_GE(quoted, 1u) << "libcurl sent no credential of the user information";
  const std::string value = BasicValueOf(row.user, row.password);
  for (const std::string* stream : {&r.out, &r.err}) {
    EXPECT_EQ(stream->find(value), std::string::npos) << Describe(r);
    if (!row.password.empty()) {
      EXPECT_EQ(stream->find(row.password), std::string::npos) << Describe(r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    UserInformation, QuotedCredential,
    ::testing::Values(QuotedCredentialRow{"ServiceURLWithOneSlash",
                                          {{"PELORIN_URL", "http:/admin:LONGPASS-SECRET@<SVC>"},
                                           {"PELORIN_AUTH_TYPE", "noAuth"}},
                                          "Authorization",
                                          "admin",
                                          "LONGPASS-SECRET"},
                      QuotedCredentialRow{"ServiceURLWithThreeSlashes",
                                          {{"PELORIN_URL", "http:///admin:LONGPASS-SECRET@<SVC>"},
                                           {"PELORIN_AUTH_TYPE", "noAuth"}},
                                          "Authorization",
                                          "admin",
                                          "LONGPASS-SECRET"},
                      QuotedCredentialRow{"ProxyWithOneSlash",
                                          {{"PELORIN_URL", "http://db.example.test"},
                                           {"PELORIN_AUTH_TYPE", "noAuth"},
                                           {"http_proxy", "http:/pu:PROXYPASS-SECRET@<PROXY>"}},
                                          "Proxy-Authorization",
                                          "pu",
                                          "PROXYPASS-SECRET"},
                      QuotedCredentialRow{
                          "TokenURLWithOneSlash",
                          {{"PELORIN_URL", "http://<SVC>"},
                           {"PELORIN_AUTH_TYPE", "iam"},
                           {"PELORIN_APIKEY", "apikey-edge-1"},
                           {"PELORIN_AUTH_URL", "http:/au:AUTHPASS-SECRET@<TOKEN>"}},
                          "Authorization",
                          "au",
                          "AUTHPASS-SECRET"},
                      QuotedCredentialRow{"UserNameAlone",
                                          {{"PELORIN_URL", "http://APIKEY-AS-USER-SECRET@<SVC>"},
                                           {"PELORIN_AUTH_TYPE", "noAuth"}},
                                          "Authorization",
                                          "APIKEY-AS-USER-SECRET",
                                          ""}),
    [](const ::testing::TestParamInfo<QuotedCredentialRow>& info) {
      return std::string(info.param.name);
    });

// A header line that begins with HTTP/ is a header, not a new answer: the capacity table of the
// 200 answer is printed, and nothing is asked again.
TEST(TransportEdges, AHeaderLineThatBeginsWithHttpIsAHeader) {
  ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
  const std::string body = CapacityAnswer();
  for (const std::string status : {"500 Boom", "307 Temporary Redirect"}) {
    SCOPED_TRACE(status);
    net::ScriptedServer service([&](net::Connection& c) {
      RecordedRequest got;
      while (c.ReadRequest(&got)) {
        c.Send("HTTP/1.1 200 OK\r\nHTTP/1.1 " + status +
               ":x\r\nLocation: /elsewhere\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
      }
    });
    HostHome home;
    ProcessResult r = RunPlugin(home, {"classic", "capacity"},
                                {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
    RecordRun(r);
    EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
    const std::vector<RecordedRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kCapacityPath);
  }
}

// A Location that names nowhere to go (empty or blank), or only the URL the request was just sent
// to (a fragment alone, "#", the URL itself, or another spelling of it: escapes of unreserved
// characters in either case of hex, dot segments; or a service that answers each spelling with
// the other): after a write, the 3xx answer is the command's answer, a failure, and the write is
// sent once. A read follows a Location of the same URL and prints the answer it gets there, as
// any redirect.
TEST(TransportEdges, AWriteIsSentOnceToItsURL) {
  ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
  struct Command {
    std::vector<std::string> args;
    const char* method;
    const char* path;
    const char* body;  // as sent, unpacked
    std::string printed;
  };
  const Command put = {{"classic", "capacity-update", "--blocks", "5"},
                       "PUT",
                       kCapacityPath,
                       "{\"blocks\":5}\n",
                       "...\n" + CapacityTable()};
  const Command post = {{"classic", "events-config-update", "--types", "management"},
                        "POST",
                        "/_api/v2/user/trevalon/events",
                        "{\"types\":[\"management\"]}\n",
                        ""};
  const Command get = {
      {"classic", "capacity"}, "GET", kCapacityPath, "", "...\n" + CapacityTable()};
  struct Row {
    const Command& command;
    int status;
    // <SELF> stands for the request's URL; <OTHER SPELLING> for the request's path with its "_"
    // written as %5F, or the other way round.
    std::string location;
    std::string reason;  // the status's text, which the failure shows; empty: followed
  };
  const Row rows[] = {
      {put, 307, "", "Temporary Redirect"},
      {put, 307, "   ", "Temporary Redirect"},
      {put, 308, "\t", "Permanent Redirect"},
      {get, 302, "", "Found"},
      {put, 307, "#frag", "Temporary Redirect"},
      {put, 308, "#", "Permanent Redirect"},
      {put, 307, "<SELF>", "Temporary Redirect"},
      {put, 308, "<SELF>#frag", "Permanent Redirect"},
      {post, 307, "#frag", "Temporary Redirect"},
      {post, 308, "#", "Permanent Redirect"},
      {post, 308, "<SELF>", "Permanent Redirect"},
      {put, 307, "/%5Fapi/v2/user/capacity/throughput", "Temporary Redirect"},
      {put, 307, "/%5fapi/v2/user/capacity/throughput", "Temporary Redirect"},
      {put, 307, "/_%61pi/v2/user/capacity/throughput", "Temporary Redirect"},
      {put, 308, "/_api/v2/user/%63apacity/./throughput", "Permanent Redirect"},
      {put, 307, "<OTHER SPELLING>", "Temporary Redirect"},
      {post, 308, "/%5Fapi/v2/user/trevalon/events", "Permanent Redirect"},
      {post, 308, "/%5fapi/v2/user/trevalon/events", "Permanent Redirect"},
      {post, 308, "/_%61pi/v2/user/trevalon/%65vents", "Permanent Redirect"},
      {post, 307, "/_api/v2/user/x/../trevalon/events", "Temporary Redirect"},
      {post, 308, "<OTHER SPELLING>", "Permanent Redirect"},
      {get, 302, "#f", ""},
      {get, 307, "#frag", ""},
      {get, 308, "#", ""},
      {get, 307, "<SELF>", ""},
  };
  for (const Row& row : rows) {
    const Command& command = row.command;
    TestServer service;
    std::string location = row.location;
    if (location.starts_with("<SELF>")) location.replace(0, 6, service.url() + command.path);
    SCOPED_TRACE(command.args[1] + " " + std::to_string(row.status) + " '" + location + "'");
    const bool followed = row.reason.empty();
    // Every request but a followed redirect's is redirected, so a redirect followed in a loop
    // shows as more requests.
    std::atomic<int> asked{0};
    auto service_handling = service.SetHandler([&, followed](const RecordedRequest& got) {
      if (followed && asked++ > 0) return CannedResponse::Json(200, CapacityAnswer());
      CannedResponse moved;
      moved.status = row.status;
      std::string to = location;
      if (to == "<OTHER SPELLING>") {
        to = got.path.starts_with("/_") ? "/%5F" + got.path.substr(2) : "/_" + got.path.substr(4);
      }
      moved.headers = {{"Location", to}};
      return moved;
    });
    HostHome home;
    ProcessResult r = RunPlugin(home, command.args,
                                {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
    RecordRun(r);
    const std::vector<RecordedRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), followed ? 2u : 1u) << Describe(r);
    for (const RecordedRequest& got : requests) {
      EXPECT_EQ(got.method, command.method);
      EXPECT_EQ(got.path, command.path);
      EXPECT_EQ(Unpacked(got.body), command.body);
    }
    if (followed) {
      EXPECT_TRUE(Printed(r, command.printed, ""));
      continue;
    }
    // The answer's status, as for any other answer outside 2xx.
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, "...\n") << Describe(r);
    EXPECT_EQ(r.err,
              "FAILED\nError processing the response received, most likely an error response:\n" +
                  row.reason + "\n\n")
        << Describe(r);
  }
}

}  // namespace
}  // namespace test_support::e2e
