#include "platform/http/held_secrets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/http/authorization.h"
#include "platform/io/reader.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http::internal {
namespace {

using test_support::CannedResponse;
using test_support::RecordedRequest;
using test_support::TestServer;

std::set<std::string> AsSet(const std::vector<std::string>& texts) {
  return std::set<std::string>(texts.begin(), texts.end());
}

// The password as written and percent-decoded, as the masker reads it, and the basic credentials
// libcurl sends, only where libcurl reads the URL (a port past 65535, or a password holding '/',
// '#', '?', a blank or a second '@' that ends the authority early, leaves it unread).
TEST(UserInfoSecretsTest, EveryFormOfThePassword) {
  struct Case {
    const char* url;
    std::set<std::string> secrets;
  };
  const Case cases[] = {
      {"http://uu:PW@127.0.0.1:5984/", {"PW", "dXU6UFc="}},
      {"http://uu:PW@127.0.0.1:5984/db/john@example.com", {"PW", "dXU6UFc="}},
      {"https://uu:Pw-url-1@db.example.test", {"Pw-url-1", "dXU6UHctdXJsLTE="}},
      {"http://u%3Ax:p%40w@db.example.test/", {"p%40w", "p@w", "dTp4OnBAdw=="}},
      {"http://:pw-1@db.example.test/", {"pw-1", "OnB3LTE="}},
      {"http://pu:SECRET@127.0.0.1:3128", {"SECRET", "cHU6U0VDUkVU"}},
      {"socks5h://pu:SECRET@127.0.0.1:1080", {"SECRET", "cHU6U0VDUkVU"}},
      // Proxy settings without a scheme are read as http, as libcurl reads them.
      {"pu:SECRET@127.0.0.1:3128", {"SECRET", "cHU6U0VDUkVU"}},
      {"//pu:SECRET@127.0.0.1:3128", {"SECRET", "cHU6U0VDUkVU"}},
      {"pu:pa:ss@127.0.0.1", {"pa:ss", "cHU6cGE6c3M="}},
      {"pu:S%2FCRET@127.0.0.1", {"S%2FCRET", "S/CRET", "cHU6Uy9DUkVU"}},
      {"pu:SECRET@127.0.0.1:99999", {"SECRET"}},
      // One or three slashes, as libcurl reads them.
      {"http:/pu:SECRET@127.0.0.1:3128", {"SECRET", "cHU6U0VDUkVU"}},
      {"http:///pu:SECRET@127.0.0.1:3128", {"SECRET", "cHU6U0VDUkVU"}},
      {"pu:Fi%2Frst9@127.0.0.1:99999", {"Fi%2Frst9", "Fi/rst9"}},
      {"pu:SE/CR#ET@127.0.0.1:99999", {"SE/CR#ET"}},
      {"pu:SE CR?ET@127.0.0.1", {"SE CR?ET"}},
      {"pu:SE\"CR@ET@127.0.0.1", {"SE\"CR@ET"}},
      {"http://pu:a://b@127.0.0.1", {"a://b"}},
      {"pu@127.0.0.1", {}},
      {"pu:@127.0.0.1", {}},
      {"http://127.0.0.1:3128", {}},
      {"http://127.0.0.1:5984/db/john@example.com", {}},
      {"127.0.0.1:3128", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AsSet(UserInfoSecrets(c.url)), c.secrets);
  }
}

// The proxy secrets are held while the client's secrets live, re-read when the environment
// changes, and let go with them.
TEST(ClientSecretsTest, ProxyAndBasicPasswordsAreHeldWhileTheyLive) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  env.Set("http_proxy", "pu:Fi%2Frst-9a@127.0.0.1:99999");
  env.Set("ALL_PROXY", "socks5://pu:Alls-9abc@127.0.0.1:1080");
  ClientOptions o;
  o.basic_auth = BasicAuth{"user-1", "Bas1c-Pw9"};
  {
    ClientSecrets held(o);
    // The last three: pu:Alls-9abc, user-1:Bas1c-Pw9 and pu:Sec0nd-9ab as basic credentials.
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld,
                              "a Fi%2Frst-9a b Fi/rst-9a c Alls-9abc d cHU6QWxscy05YWJj e "
                              "Bas1c-Pw9 f dXNlci0xOkJhczFjLVB3OQ=="),
              "a [REDACTED] b [REDACTED] c [REDACTED] d [REDACTED] e [REDACTED] f [REDACTED]");
    env.Set("http_proxy", "http://pu:Sec0nd-9ab@127.0.0.1:3128");
    held.Refresh();
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld,
                              "Fi/rst-9a Sec0nd-9ab cHU6U2VjMG5kLTlhYg== Alls-9abc"),
              "Fi/rst-9a [REDACTED] [REDACTED] [REDACTED]");
  }
  EXPECT_EQ(
      redact::Bounded(redact::Masker::kHeld, "Sec0nd-9ab cHU6U2VjMG5kLTlhYg== Alls-9abc Bas1c-Pw9"),
      "Sec0nd-9ab cHU6U2VjMG5kLTlhYg== Alls-9abc Bas1c-Pw9");

  // A client that goes direct holds no proxy secret.
  o.proxy_from_environment = false;
  ClientSecrets direct(o);
  EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, "Sec0nd-9ab Bas1c-Pw9"),
            "Sec0nd-9ab [REDACTED]");
}

// The user information of every URL the client was given stays held until the client goes;
// one given twice is held once.
TEST(ClientSecretsTest, UserInformationOfTheURLsIsHeldWhileTheClientLives) {
  ClientOptions o;
  o.proxy_from_environment = false;
  {
    ClientSecrets held(o);
    held.HoldUserInfo("http://uu:Pw-url-1@db.example.test/");
    held.HoldUserInfo("http://uu:Pw-url-1@db.example.test/other");
    held.HoldUserInfo("http://au:Pw-url-2@auth.example.test/identity/token");
    held.HoldUserInfo("http://db.example.test/no/user@information");
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld,
                              "Pw-url-1 dXU6UHctdXJsLTE= Pw-url-2 user@information"),
              "[REDACTED] [REDACTED] [REDACTED] user@information");
  }
  EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, "Pw-url-1 dXU6UHctdXJsLTE= Pw-url-2"),
            "Pw-url-1 dXU6UHctdXJsLTE= Pw-url-2");
}

// What libcurl puts on the wire from a URL's user information, to a service and to a proxy, is
// exactly what the client holds: a peer that quotes the request shows no part of it.
TEST(ClientSecretsTest, TheCredentialsOnTheWireAreHeld) {
  struct Case {
    const char* name;
    bool through_proxy;
    const char* header;
  };
  const Case cases[] = {
      {"service URL", false, "Authorization"},
      {"proxy", true, "Proxy-Authorization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env;
    env.ClearProxies();
    TestServer server;
    server.SetHandler([](const RecordedRequest&) { return CannedResponse::Text(400, "no"); });
    const std::string authority = server.url().substr(std::string("http://").size());
    const std::string user_info = "uu:Pw%2Fwire-1@";
    std::string url = "http://" + user_info + authority + "/db";
    if (c.through_proxy) {
      env.Set("http_proxy", "http://" + user_info + authority);
      url = "http://db.example.test/db";
    }
    ClientOptions o;
    o.transparent_gzip = false;
    Client client(o);
    auto out = client.Send(Request{.url = url});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    out.value.body->Close();
    const std::optional<std::string> sent = server.last().Header(c.header);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, "Basic dXU6UHcvd2lyZS0x");  // uu:Pw/wire-1
    const std::string quoted = "you sent " + *sent + " for uu:Pw/wire-1 (uu:Pw%2Fwire-1)";
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, quoted),
              "you sent Basic [REDACTED] for uu:[REDACTED] (uu:[REDACTED])");
  }
}

}  // namespace
}  // namespace platform::http::internal
