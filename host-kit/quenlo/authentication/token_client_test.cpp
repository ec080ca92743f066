#include "host-kit/quenlo/authentication/token_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/redact/redact.h"

namespace host_kit::quenlo::authentication {
namespace {

// The form fields whose values a token request holds are the secret names of the masker's one
// table: every credential the identity and UAA clients send, and no other field. The client's
// Basic value is held in every spelling a peer may quote it in.
TEST(FormPostTest, HoldsTheFieldsTheMaskersTableNamesAndTheClientCredentials) {
  struct Field {
    std::string name;
    bool held;
  };
  const Field fields[] = {
      {"refresh_token", true},     {"iam_token", true},    {"apikey", true},
      {"password", true},          {"passcode", true},     {"client_secret", true},
      {"uaa_client_secret", true}, {"access_token", true}, {"token", true},
      {"id_token", true},          {"grant_type", false},  {"response_type", false},
      {"uaa_client_id", false},    {"username", false},    {"scope", false},
  };
  FormValues form;
  for (const Field& f : fields) form[f.name] = {"value-of-" + f.name};
  platform::redact::Secrets secrets;
  const common::rest::Request request =
      FormPost("http://127.0.0.1:1/identity/token", "client-1", "se~cr?t1", form, secrets);
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    const std::string value = "value-of-" + f.name;
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, value) ==
                  platform::redact::kMark,
              f.held);
  }
  // client-1:se~cr?t1, sent as the standard spelling, quoted in the URL-safe one, without padding.
  const auto authorization = request.header().find("Authorization");
  ASSERT_NE(authorization, request.header().end());
  EXPECT_EQ(authorization->second, std::vector<std::string>{"Basic Y2xpZW50LTE6c2V+Y3I/dDE="});
  for (const char* quoted : {"Y2xpZW50LTE6c2V+Y3I/dDE=", "Y2xpZW50LTE6c2V+Y3I/dDE",
                             "Y2xpZW50LTE6c2V-Y3I_dDE=", "Y2xpZW50LTE6c2V-Y3I_dDE", "se~cr?t1"}) {
    SCOPED_TRACE(quoted);
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld,
                                        std::string("got ") + quoted + "."),
              "got [REDACTED].");
  }
  secrets.Clear();
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld,
                                      "value-of-passcode Y2xpZW50LTE6c2V-Y3I_dDE"),
            "value-of-passcode Y2xpZW50LTE6c2V-Y3I_dDE");
}

// A stored token, "<type> <token>", is held whole and without its type.
TEST(HoldTypedTokenTest, HoldsTheTokenWholeAndWithoutItsType) {
  platform::redact::Secrets secrets;
  HoldTypedToken("bearer uaa-token-1", secrets);
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld,
                                      "sent uaa-token-1; a bearer token"),
            "sent [REDACTED]; a bearer token");
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, "sent bearer uaa-token-1"),
            "sent [REDACTED]");
}

// Every token exchange is marked as carrying a platform credential and as following no redirect to
// another origin, whatever its form.
TEST(FormPostTest, MarksTheRequestAsAPlatformCredential) {
  const FormValues forms[] = {
      {{"grant_type", {"refresh_token"}}, {"refresh_token", {"refresh-1"}}},
      {{"grant_type", {"password"}}, {"username", {"user-1"}}, {"password", {"pw-1"}}},
      {},
  };
  for (const FormValues& form : forms) {
    platform::redact::Secrets secrets;
    common::rest::Request request = FormPost("https://iam.example.test/identity/token", "client-1",
                                             "client-secret-1", form, secrets);
    EXPECT_TRUE(request.carries_platform_credential());
    EXPECT_TRUE(request.same_origin_redirects_only());
    auto built = request.Build();
    ASSERT_TRUE(built.ok());
    EXPECT_TRUE(built.value.carries_platform_credential);
  }
}

}  // namespace
}  // namespace host_kit::quenlo::authentication
