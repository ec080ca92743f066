#include "platform/http/held_secrets.h"

#include <gtest/gtest.h>

#include "testing/test_server.h"

namespace platform::http::internal {
namespace {

TEST(ProxyPasswordTest, UserInformationToTheLastAt) {
  struct Case {
    const char* setting;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"pu:SECRET@127.0.0.1:99999", "SECRET"},
      {"http://pu:SECRET@127.0.0.1:3128", "SECRET"},
      {"socks5h://pu:SECRET@127.0.0.1:1080", "SECRET"},
      {"pu:SE/CR#ET@127.0.0.1:99999", "SE/CR#ET"},
      {"pu:SE CR?ET@127.0.0.1", "SE CR?ET"},
      {"pu:SE\"CR@ET@127.0.0.1", "SE\"CR@ET"},
      {"http://pu:a://b@127.0.0.1", "a://b"},
      {"pu:pa:ss@127.0.0.1", "pa:ss"},
      {"pu:S%2FCRET@127.0.0.1", "S%2FCRET"},
      {"pu@127.0.0.1", std::nullopt},
      {"pu:@127.0.0.1", std::nullopt},
      {"http://127.0.0.1:3128", std::nullopt},
      {"127.0.0.1:3128", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(ProxyPassword(c.setting), c.password);
  }
}

// The proxy passwords are held while the client's secrets live, re-read when the environment
// changes, and let go with them.
TEST(HeldSecretsTest, ProxyAndBasicPasswordsAreHeldWhileTheyLive) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  env.Set("http_proxy", "pu:Fi%2Frst9x@127.0.0.1:99999");
  env.Set("ALL_PROXY", "socks5://pu:Alls9-all@127.0.0.1:1080");
  ClientOptions o;
  o.basic_auth = BasicAuth{"user-1", "Bas1cPw-8"};
  {
    HeldSecrets held(o);
    EXPECT_EQ(redact::MaskHeld(
                  "a Fi%2Frst9x b Fi/rst9x c Alls9-all d Bas1cPw-8 e dXNlci0xOkJhczFjUHctOA=="),
              "a [REDACTED] b [REDACTED] c [REDACTED] d [REDACTED] e [REDACTED]");
    env.Set("http_proxy", "pu:Sec0nd9-2@127.0.0.1:99999");
    held.Refresh();
    EXPECT_EQ(redact::MaskHeld("Fi/rst9x Sec0nd9-2 Alls9-all"), "Fi/rst9x [REDACTED] [REDACTED]");
  }
  EXPECT_EQ(redact::MaskHeld("Sec0nd9-2 Alls9-all Bas1cPw-8"), "Sec0nd9-2 Alls9-all Bas1cPw-8");

  // A client that goes direct holds no proxy password.
  o.proxy_from_environment = false;
  HeldSecrets direct(o);
  EXPECT_EQ(redact::MaskHeld("Sec0nd9-2 Bas1cPw-8"), "Sec0nd9-2 [REDACTED]");
}

}  // namespace
}  // namespace platform::http::internal
