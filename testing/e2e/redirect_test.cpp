// Where a redirect may take the plug-in's credentials: along on one origin, never from https down
// to plain http, and a token request's secrets never to another address.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/gunzip.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

// Whether any header value or the body of the request holds the text.
bool Holds(const RecordedRequest& request, const std::string& text) {
  if (request.body.find(text) != std::string::npos) return true;
  for (const auto& [name, value] : request.headers) {
    if (value.find(text) != std::string::npos) return true;
  }
  return false;
}

// The "Host" header's value of a request: where the client thinks it is.
std::string HostOf(const RecordedRequest& request) { return request.Header("Host").value_or(""); }

// ---------------------------------------------------------------------------------------------
// A service on https with a self-signed certificate (the host's certificate checks off) that
// redirects the command's request.

enum class Credential { kBasic, kHostToken };
enum class Target { kPlainHttp, kSameOrigin };

struct DowngradeRow {
  std::string name;
  Credential credential;
  Target target;
};

class HttpsRedirect : public ::testing::TestWithParam<DowngradeRow> {
 protected:
  HttpsRedirect()
      : service_(
            [this](net::Connection& c) {
              for (RecordedRequest request; c.ReadRequest(&request); request = {}) {
                if (request.path == "/moved/throughput") {
                  c.Send(net::Answer(200, "OK", CapacityAnswer(), kJsonHeaders));
                } else {
                  const std::string location =
                      GetParam().target == Target::kPlainHttp
                          ? plain_url_ + kCapacityPath
                          : "https://" + HostOf(request) + "/moved/throughput";
                  c.Send(net::Answer(302, "Found", "", {{"Location", location}}));
                }
              }
            },
            net::MakeSelfSignedCertificate()) {}

  HostHome home_;
  TestServer plain_;
  const std::string plain_url_ = plain_.url();
  net::ScriptedServer service_;
};

TEST_P(HttpsRedirect, CarriesTheCredentialsOnlyOnOneOrigin) {
  const DowngradeRow& row = GetParam();
  auto plain_handling = plain_.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
  HostConfig config;
  config.ssl_disabled = true;
  const std::string token = IdentityToken(NowSeconds() + 3600);
  EnvList env = {{"PELORIN_URL", service_.url()}};
  std::vector<std::string> secrets;
  if (row.credential == Credential::kBasic) {
    env.insert(env.end(), {{"PELORIN_AUTH_TYPE", "basic"},
                           {"PELORIN_USERNAME", "user-1"},
                           {"PELORIN_PASSWORD", "pw-basic-secret"}});
    secrets = {"pw-basic-secret", "dXNlci0xOnB3LWJhc2ljLXNlY3JldA"};  // the base64 form
  } else {
    // No authentication type: the host's identity token is the credential.
    config.iam_token = "Bearer " + token;
    config.iam_refresh_token = "rt-secret-1";
    secrets = {token, "rt-secret-1"};
  }
  home_.WriteConfig(config);

  ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
  RecordRun(r);
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));

  const std::vector<RecordedRequest> first = service_.requests();
  ASSERT_GE(first.size(), 1u);
  EXPECT_EQ(first[0].path, kCapacityPath);
  const std::string authorization = first[0].Header("Authorization").value_or("");
  EXPECT_EQ(authorization.rfind(row.credential == Credential::kBasic ? "Basic " : "Bearer ", 0), 0u)
      << "the first hop is authenticated: '" << authorization << "'";

  if (row.target == Target::kPlainHttp) {
    EXPECT_EQ(first.size(), 1u);
    const std::vector<RecordedRequest> downgraded = plain_.requests();
    ASSERT_EQ(downgraded.size(), 1u) << "the GET follows the redirect";
    EXPECT_EQ(downgraded[0].method, "GET");
    EXPECT_EQ(downgraded[0].path, kCapacityPath);
    EXPECT_FALSE(downgraded[0].Header("Authorization").has_value())
        << "plain http received Authorization: " << *downgraded[0].Header("Authorization");
    EXPECT_FALSE(downgraded[0].Header("Cookie").has_value());
    if (!authorization.empty()) {
      EXPECT_FALSE(Holds(downgraded[0], authorization));
    }
    for (const std::string& secret : secrets) {
      SCOPED_TRACE(secret);
      EXPECT_FALSE(Holds(downgraded[0], secret));
    }
  } else {
    EXPECT_EQ(plain_.request_count(), 0u);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].path, "/moved/throughput");
    EXPECT_EQ(first[1].Header("Authorization").value_or(""), authorization)
        << "on one origin the credentials go along";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, HttpsRedirect,
    ::testing::Values(
        DowngradeRow{"BasicToPlainHttp", Credential::kBasic, Target::kPlainHttp},
        DowngradeRow{"HostTokenToPlainHttp", Credential::kHostToken, Target::kPlainHttp},
        DowngradeRow{"BasicOnTheSameOrigin", Credential::kBasic, Target::kSameOrigin},
        DowngradeRow{"HostTokenOnTheSameOrigin", Credential::kHostToken, Target::kSameOrigin}),
    [](const ::testing::TestParamInfo<DowngradeRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A token service that answers the token request with 307, on both token paths: the API-key
// exchange of the identity-service authenticator and the refresh of the host's identity token.

struct TokenRedirectRow {
  std::string name;
  TokenPath path;
  bool to_other_address;  // else to another path of the token service itself
};

const char kApiKey[] = "apikey-secret-1";
const char kRefreshToken[] = "rt-secret-1";

class TokenRedirect : public ::testing::TestWithParam<TokenRedirectRow> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PluginBinary().empty()) << "no plug-in in this build";
    other_handling_ = other_.SetHandler(
        [this](const RecordedRequest&) { return CannedResponse::Json(200, other_reply_); });
  }

  const std::string good_token_ = IdentityToken(NowSeconds() + 3600, "new");
  const std::string other_token_ = IdentityToken(NowSeconds() + 3600, "other-host");
  // Were its answer taken, the other address's token would reach the service and the host file.
  const std::string other_reply_ = TokenReply(other_token_);
  // On a loopback address other than 127.0.0.1, which every other test server uses, so that a
  // redirect to it leaves the first server's host.
  TestServer other_{"127.0.0.2"};
  const std::string other_url_ = other_.url();
  net::ScriptedServer tokens_{[this](net::Connection& c) {
    for (RecordedRequest request; c.ReadRequest(&request); request = {}) {
      if (request.path == "/identity/token") {
        const std::string location = GetParam().to_other_address
                                         ? other_url_ + "/identity/token"
                                         : "http://" + HostOf(request) + "/identity/moved";
        c.Send(net::Answer(307, "Temporary Redirect", "", {{"Location", location}}));
      } else {
        c.Send(net::Answer(200, "OK", TokenReply(good_token_), kJsonHeaders));
      }
    }
  }};
  HostHome home_;
  TestServer service_;
  // Last: the handler reads other_reply_.
  test_support::HandlerScope other_handling_;
};

TEST_P(TokenRedirect, SendsTheSecretToNoOtherAddressAndLeavesTheHostFile) {
  const TokenRedirectRow& row = GetParam();
  auto service_handling = service_.SetHandler(
      [](const RecordedRequest&) { return CannedResponse::Json(200, CapacityAnswer()); });
  HostConfig config;
  config.iam_token = "Bearer " + IdentityToken(NowSeconds() - 60);
  config.iam_refresh_token = kRefreshToken;
  config.iam_endpoint = tokens_.url();
  home_.WriteConfig(config);
  const std::string config_before = home_.ReadConfig();

  EnvList env = {{"PELORIN_URL", service_.url()}};
  if (row.path == TokenPath::kIamApiKey) {
    env.insert(env.end(), {{"PELORIN_AUTH_TYPE", "iam"},
                           {"PELORIN_APIKEY", kApiKey},
                           {"PELORIN_AUTH_URL", tokens_.url()}});
  }
  ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
  RecordRun(r);
  const std::string secret = row.path == TokenPath::kIamApiKey ? kApiKey : kRefreshToken;

  // The token service saw the secret: the set-up is the one in question.
  const std::vector<RecordedRequest> asked = tokens_.requests();
  ASSERT_GE(asked.size(), 1u) << Describe(r);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_TRUE(Holds(asked[0], secret)) << asked[0].body;

  if (row.to_other_address) {
    const std::vector<RecordedRequest> leaked = other_.requests();
    for (const RecordedRequest& request : leaked) {
      EXPECT_FALSE(Holds(request, secret))
          << other_url_ << " received the secret: " << request.method << " " << request.target
          << "\n"
          << request.body;
    }
    EXPECT_TRUE(leaked.empty()) << other_url_ << " received " << leaked.size() << " request(s)";
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out.find("blocks"), std::string::npos) << Describe(r);
    // The identity-service authenticator's failure is the request's, and names the address that
    // it refused to follow. A failed refresh drops the host token without a word, and the
    // credentials step fails with the external configuration's error (the service URL alone
    // names no credential).
    if (row.path == TokenPath::kIamApiKey) {
      EXPECT_EQ(r.err.rfind(kServiceRequestFailure, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(other_url_.substr(std::string("http://").size())), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find(kNoApiKey), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.rfind(kCredentialsFailure, 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with(kNoApiKey)) << r.err;
    }
    EXPECT_EQ(service_.request_count(), 0u) << "no request goes out without a token";
    const std::string after = home_.ReadConfig();
    EXPECT_TRUE(after == config_before) << "config.json is now:\n" << after;
    EXPECT_EQ(after.find(other_token_), std::string::npos);
  } else {
    // On one origin the redirect is followed with the method and the body.
    EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].method, "POST");
    EXPECT_EQ(asked[1].path, "/identity/moved");
    EXPECT_EQ(asked[1].body, asked[0].body);
    EXPECT_TRUE(other_.requests().empty());
    ASSERT_EQ(service_.request_count(), 1u);
    EXPECT_EQ(service_.last().Header("Authorization").value_or(""), "Bearer " + good_token_);
    if (row.path == TokenPath::kHostTokenRefresh) {
      EXPECT_NE(home_.ReadConfig().find("Bearer " + good_token_), std::string::npos)
          << home_.ReadConfig();
    } else {
      EXPECT_EQ(home_.ReadConfig(), config_before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TokenRedirect,
    ::testing::Values(
        TokenRedirectRow{"IamApiKeyToAnotherAddress", TokenPath::kIamApiKey, true},
        TokenRedirectRow{"HostTokenRefreshToAnotherAddress", TokenPath::kHostTokenRefresh, true},
        TokenRedirectRow{"IamApiKeyOnTheSameOrigin", TokenPath::kIamApiKey, false},
        TokenRedirectRow{"HostTokenRefreshOnTheSameOrigin", TokenPath::kHostTokenRefresh, false}),
    [](const ::testing::TestParamInfo<TokenRedirectRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The user information of the service URL is a Basic credential of its origin: a redirect on that
// origin, written out in full, takes it along as the other credentials; one to another origin
// (another port) takes none of it.

struct UserInfoRedirectRow {
  std::string name;
  std::vector<std::string> args;
  int code;
  bool same_origin;
};

class ServiceURLUserInfo : public ::testing::TestWithParam<UserInfoRedirectRow> {};

TEST_P(ServiceURLUserInfo, FollowsOnlyOnItsOrigin) {
  const UserInfoRedirectRow& row = GetParam();
  TestServer service, other;
  const std::string moved = "/moved/throughput";
  const std::string target = (row.same_origin ? service.url() : other.url()) + moved;
  auto handler = [&](const RecordedRequest& request) {
    if (request.path == moved) return CannedResponse::Json(200, CapacityAnswer());
    CannedResponse redirect;
    redirect.status = row.code;
    redirect.headers = {{"Location", target}};
    return redirect;
  };
  auto service_handling = service.SetHandler(handler);
  auto other_handling = other.SetHandler(handler);
  HostHome home;
  const std::string url =
      "http://user-1:pw-url-secret@" + service.url().substr(std::string("http://").size());
  ProcessResult r =
      RunPlugin(home, row.args, {{"PELORIN_URL", url}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  RecordRun(r);
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), "")) << Describe(r);

  std::vector<RecordedRequest> seen = service.requests();
  const std::vector<RecordedRequest> elsewhere = other.requests();
  seen.insert(seen.end(), elsewhere.begin(), elsewhere.end());
  ASSERT_EQ(seen.size(), 2u) << Describe(r);
  EXPECT_EQ(elsewhere.size(), row.same_origin ? 0u : 1u);
  const std::string basic = "Basic dXNlci0xOnB3LXVybC1zZWNyZXQ=";  // user-1:pw-url-secret
  EXPECT_EQ(seen[0].path, kCapacityPath);
  EXPECT_EQ(seen[0].Header("Authorization"), basic);
  EXPECT_EQ(seen[1].path, moved);
  EXPECT_EQ(seen[1].method, seen[0].method);
  EXPECT_EQ(seen[1].body, seen[0].body);
  if (row.same_origin) {
    EXPECT_EQ(seen[1].Header("Authorization"), basic);
  } else {
    EXPECT_EQ(seen[1].Header("Authorization"), std::nullopt);
    EXPECT_FALSE(Holds(seen[1], "pw-url-secret"));
    EXPECT_FALSE(Holds(seen[1], "dXNlci0xOnB3LXVybC1zZWNyZXQ"));
  }
  EXPECT_EQ(r.err.find("pw-url-secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, ServiceURLUserInfo,
    ::testing::Values(
        UserInfoRedirectRow{"GetOnItsOrigin", {"classic", "capacity"}, 302, true},
        UserInfoRedirectRow{
            "PutOnItsOrigin", {"classic", "capacity-update", "--blocks", "1"}, 307, true},
        UserInfoRedirectRow{"GetToAnotherOrigin", {"classic", "capacity"}, 302, false},
        UserInfoRedirectRow{
            "PutToAnotherOrigin", {"classic", "capacity-update", "--blocks", "1"}, 307, false}),
    [](const ::testing::TestParamInfo<UserInfoRedirectRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A command's request answered with a redirect, a row for each status and kind of method: the
// read of capacity follows all five with GET. The write of capacity-update: a 303 says the write
// was done and where its answer is, which a GET fetches (on the same origin, with the
// credentials), also at the URL just written; 307 and 308 send the write on, with its body, to
// another URL but never again to the one just written; 301 and 302 are the answer, an error, and
// nothing else is sent.

constexpr char kAnswerPath[] = "/_api/v2/user/capacity/answer";

struct WriteRedirectRow {
  std::string name;
  int code;
  bool write;            // capacity-update, else capacity
  bool to_self;          // the Location is the request's own path, else kAnswerPath
  std::string followed;  // the second request's method; empty: the 3xx is the answer
};

class RedirectedWrite : public ::testing::TestWithParam<WriteRedirectRow> {};

TEST_P(RedirectedWrite, FetchesTheAnswerOnlyAfter303) {
  const WriteRedirectRow& row = GetParam();
  const std::string location = row.to_self ? kCapacityPath : kAnswerPath;
  TestServer service;
  std::atomic<int> asked{0};
  auto service_handling = service.SetHandler([&](const RecordedRequest&) {
    if (asked++ > 0) return CannedResponse::Json(200, CapacityAnswer());
    CannedResponse moved = CannedResponse::Text(row.code, "moved");
    moved.headers.push_back({"Location", location});
    return moved;
  });
  HostHome home;
  std::vector<std::string> args = {"classic", "capacity"};
  if (row.write) args = {"classic", "capacity-update", "--blocks", "1"};
  ProcessResult r = RunPlugin(home, args,
                              {{"PELORIN_URL", service.url()},
                               {"PELORIN_AUTH_TYPE", "basic"},
                               {"PELORIN_USERNAME", "user-1"},
                               {"PELORIN_PASSWORD", "pw-write-1"}});
  RecordRun(r);
  const std::vector<RecordedRequest> seen = service.requests();
  ASSERT_GE(seen.size(), 1u) << Describe(r);
  EXPECT_EQ(seen[0].method, row.write ? "PUT" : "GET");
  EXPECT_EQ(seen[0].path, kCapacityPath);
  const std::string authorization = seen[0].Header("Authorization").value_or("");
  EXPECT_EQ(authorization.rfind("Basic ", 0), 0u) << authorization;
  if (row.followed.empty()) {
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    // The answer is the error: its body is what the user sees.
    EXPECT_EQ(r.err, std::string(kServiceRequestFailure) + "moved\n\n");
    EXPECT_EQ(seen.size(), 1u);
    return;
  }
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, row.followed);
  EXPECT_EQ(seen[1].path, location);
  // 307 and 308 send the write's body again; a GET has none.
  EXPECT_EQ(Unpacked(seen[1].body), row.followed == "PUT" ? "{\"blocks\":1}\n" : "");
  EXPECT_EQ(seen[1].Header("Authorization").value_or(""), authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RedirectedWrite,
    ::testing::Values(WriteRedirectRow{"SeeOther", 303, true, false, "GET"},
                      WriteRedirectRow{"SeeOtherAtTheURLWritten", 303, true, true, "GET"},
                      WriteRedirectRow{"MovedPermanently", 301, true, false, ""},
                      WriteRedirectRow{"Found", 302, true, false, ""},
                      WriteRedirectRow{"TemporaryRedirect", 307, true, false, "PUT"},
                      WriteRedirectRow{"TemporaryRedirectToTheURLWritten", 307, true, true, ""},
                      WriteRedirectRow{"PermanentRedirect", 308, true, false, "PUT"},
                      WriteRedirectRow{"PermanentRedirectToTheURLWritten", 308, true, true, ""},
                      WriteRedirectRow{"ReadMovedPermanently", 301, false, false, "GET"},
                      WriteRedirectRow{"ReadFound", 302, false, false, "GET"},
                      WriteRedirectRow{"ReadSeeOther", 303, false, false, "GET"},
                      WriteRedirectRow{"ReadTemporaryRedirect", 307, false, false, "GET"},
                      WriteRedirectRow{"ReadPermanentRedirect", 308, false, false, "GET"}),
    [](const ::testing::TestParamInfo<WriteRedirectRow>& info) { return info.param.name; });

}  // namespace
}  // namespace test_support::e2e
