#include "platform/http/held_secrets.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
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

using Basic = std::optional<std::pair<std::string, std::string>>;

// The password as written and percent-decoded, as the masker reads it, and the user name and
// password libcurl sends as basic credentials, only where libcurl reads the URL (a port past
// 65535, or a password holding '/', '#', '?', a blank or a second '@' that ends the authority
// early, leaves it unread).
TEST(UserInfoSecretsTest, EveryFormOfThePassword) {
  struct Case {
    const char* url;
    std::set<std::string> passwords;
    Basic basic;
  };
  const Case cases[] = {
      {"http://uu:PW@127.0.0.1:5984/", {"PW"}, {{"uu", "PW"}}},
      {"http://uu:PW@127.0.0.1:5984/db/john@example.com", {"PW"}, {{"uu", "PW"}}},
      {"https://uu:Pw-url-1@db.example.test", {"Pw-url-1"}, {{"uu", "Pw-url-1"}}},
      {"http://u%3Ax:p%40w@db.example.test/", {"p%40w", "p@w"}, {{"u:x", "p@w"}}},
      {"http://:pw-1@db.example.test/", {"pw-1"}, {{"", "pw-1"}}},
      {"http://pu:SECRET@127.0.0.1:3128", {"SECRET"}, {{"pu", "SECRET"}}},
      {"socks5h://pu:SECRET@127.0.0.1:1080", {"SECRET"}, {{"pu", "SECRET"}}},
      // Proxy settings without a scheme are read as http, as libcurl reads them.
      {"pu:SECRET@127.0.0.1:3128", {"SECRET"}, {{"pu", "SECRET"}}},
      {"//pu:SECRET@127.0.0.1:3128", {"SECRET"}, {{"pu", "SECRET"}}},
      {"pu:pa:ss@127.0.0.1", {"pa:ss"}, {{"pu", "pa:ss"}}},
      {"pu:S%2FCRET@127.0.0.1", {"S%2FCRET", "S/CRET"}, {{"pu", "S/CRET"}}},
      {"pu:SECRET@127.0.0.1:99999", {"SECRET"}, std::nullopt},
      // One or three slashes, as libcurl reads them.
      {"http:/pu:SECRET@127.0.0.1:3128", {"SECRET"}, {{"pu", "SECRET"}}},
      {"http:///pu:SECRET@127.0.0.1:3128", {"SECRET"}, {{"pu", "SECRET"}}},
      {"pu:Fi%2Frst9@127.0.0.1:99999", {"Fi%2Frst9", "Fi/rst9"}, std::nullopt},
      {"pu:SE/CR#ET@127.0.0.1:99999", {"SE/CR#ET"}, std::nullopt},
      {"pu:SE CR?ET@127.0.0.1", {"SE CR?ET"}, std::nullopt},
      {"pu:SE\"CR@ET@127.0.0.1", {"SE\"CR@ET"}, std::nullopt},
      {"http://pu:a://b@127.0.0.1", {"a://b"}, std::nullopt},
      {"pu@127.0.0.1", {}, std::nullopt},
      {"pu:@127.0.0.1", {}, std::nullopt},
      {"http://127.0.0.1:3128", {}, std::nullopt},
      {"http://127.0.0.1:5984/db/john@example.com", {}, std::nullopt},
      {"127.0.0.1:3128", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UserInfoSecrets read = ReadUserInfoSecrets(c.url);
    EXPECT_EQ(AsSet(read.passwords), c.passwords);
    const Basic basic =
        read.basic ? Basic({read.basic->username, read.basic->password}) : std::nullopt;
    EXPECT_EQ(basic, c.basic);
  }
}

// What is held of a URL's user information: its passwords, and the basic credentials libcurl
// sends of it in every spelling a peer may quote them in.
TEST(UserInfoSecretsTest, HoldUserInfoHoldsThePasswordsAndTheBasicValue) {
  redact::Secrets held;
  HoldUserInfo("http://pu:Ch0%3Fsen%3Epw1@127.0.0.1:3128", held);
  // pu:Ch0?sen>pw1, in the standard and the URL-safe alphabet.
  EXPECT_EQ(redact::Bounded(redact::Masker::kHeld,
                            "a Ch0%3Fsen%3Epw1 b Ch0?sen>pw1 c cHU6Q2gwP3Nlbj5wdzE= d "
                            "cHU6Q2gwP3Nlbj5wdzE e"),
            "a [REDACTED] b [REDACTED] c [REDACTED] d [REDACTED] e");
  held.Clear();
  EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, "Ch0?sen>pw1"), "Ch0?sen>pw1");
}

// The client's basic credentials are held in every spelling while its secrets live.
TEST(ClientSecretsTest, TheBasicCredentialsAreHeldWhileTheyLive) {
  ClientOptions o;
  o.basic_auth = BasicAuth{"user-1", "B~s1c?Pw9"};
  // user-1:B~s1c?Pw9, in either alphabet, with and without its padding.
  const std::string quoted =
      "a B~s1c?Pw9 b dXNlci0xOkJ+czFjP1B3OQ== c dXNlci0xOkJ-czFjP1B3OQ d dXNlci0xOkJ+czFjP1B3OQ e";
  {
    ClientSecrets held(o);
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, quoted),
              "a [REDACTED] b [REDACTED] c [REDACTED] d [REDACTED] e");
  }
  EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, quoted), quoted);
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

// The client holds the user information of the proxy setting that the transport chose for a
// request, or handed to libcurl as unusable, from that request on and while the client lives: a
// peer or libcurl that quotes it shows none of it. A setting the request did not use is not the
// client's to hold. The recording server answers as the proxy and as the service alike.
TEST(ClientSecretsTest, TheProxySettingARequestTookIsHeld) {
  struct Case {
    const char* name;
    const char* variable;
    std::string setting;  // <PROXY> stands for the recording server's host and port
    const char* sent;     // the Proxy-Authorization value sent; nullptr: the request failed
    std::vector<std::string> quoted;  // what of the setting a peer may quote
    bool held;
  };
  const Case cases[] = {
      // pu:Ch0sen/pw-1 as Proxy-Authorization sends it, and the password as written and read.
      {"the chosen proxy",
       "http_proxy",
       "http://pu:Ch0sen%2Fpw-1@<PROXY>",
       "Basic cHU6Q2gwc2VuL3B3LTE=",
       {"cHU6Q2gwc2VuL3B3LTE=", "cHU6Q2gwc2VuL3B3LTE", "Ch0sen%2Fpw-1", "Ch0sen/pw-1"},
       true},
      {"the chosen proxy, written without a scheme",
       "all_proxy",
       "pu:Sch3me-less-1@<PROXY>",
       "Basic cHU6U2NoM21lLWxlc3MtMQ==",
       {"cHU6U2NoM21lLWxlc3MtMQ==", "Sch3me-less-1"},
       true},
      {"an unusable setting: a port past 65535",
       "http_proxy",
       "pu:Unus%2Fable-9@127.0.0.1:99999",
       nullptr,
       {"Unus%2Fable-9", "Unus/able-9"},
       true},
      {"an unusable setting: a scheme with no proxy",
       "http_proxy",
       "ftp://pu:Unusable-ftp-9@<PROXY>",
       nullptr,
       {"Unusable-ftp-9"},
       true},
      {"a setting for https alone",
       "https_proxy",
       "http://pu:N0t-taken-9@<PROXY>",
       "",
       {"N0t-taken-9"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env;
    env.ClearProxies();
    TestServer server;
    auto server_handling = server.SetHandler([](const RecordedRequest& r) {
      return CannedResponse::Text(400, "refused " + r.Header("Proxy-Authorization").value_or(""));
    });
    std::string setting = c.setting;
    if (size_t at = setting.find("<PROXY>"); at != std::string::npos) {
      setting.replace(at, 7, server.url().substr(std::string("http://").size()));
    }
    env.Set(c.variable, setting);
    std::string quoted, masked;
    for (const std::string& q : c.quoted) {
      quoted += " " + q;
      masked += " " + (c.held ? std::string(redact::kMark) : q);
    }
    {
      ClientOptions o;
      o.transparent_gzip = false;
      Client client(o);
      auto out = client.Send(Request{.url = server.url() + "/db"});
      ASSERT_EQ(out.ok(), c.sent != nullptr) << out.error.Message();
      if (out.ok()) {
        std::string answer;
        ASSERT_FALSE(io::ReadAll(*out.value.body, &answer));
        EXPECT_EQ(answer, std::string("refused ") + c.sent);
      } else {
        for (const std::string& q : c.quoted) {
          EXPECT_EQ(out.error.Message().find(q), std::string::npos) << out.error.Message();
        }
      }
      EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, quoted), masked);
    }
    EXPECT_EQ(redact::Bounded(redact::Masker::kHeld, quoted), quoted)
        << "held after the client went";
  }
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
    auto server_handling =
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
