#include "host-kit/quenlo/authentication/token_client.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/authorization.h"
#include "platform/redact/redact.h"

namespace host_kit::quenlo::authentication {
namespace {

// The form fields whose values a token request holds are the secret names of the masker's one
// table: every credential the identity and UAA clients send, and no other field.
TEST(HoldCredentialsTest, HoldsTheFieldsTheMaskersTableNamesAndTheClientCredentials) {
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
  const common::rest::Request request =
      FormPost("http://127.0.0.1:1/identity/token", "client-1", "client-secret-1", form);
  platform::redact::Secrets secrets;
  HoldCredentials(request, secrets);
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    const std::string value = "value-of-" + f.name;
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, value) ==
                  platform::redact::kMark,
              f.held);
  }
  EXPECT_EQ(platform::redact::Bounded(
                platform::redact::Masker::kHeld,
                platform::http::EncodedBasicCredentials("client-1", "client-secret-1")),
            platform::redact::kMark);
  secrets.Clear();
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, "value-of-passcode"),
            "value-of-passcode");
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
    common::rest::Request request =
        FormPost("https://iam.example.test/identity/token", "client-1", "client-secret-1", form);
    EXPECT_TRUE(request.carries_platform_credential());
    EXPECT_TRUE(request.same_origin_redirects_only());
    auto built = request.Build();
    ASSERT_TRUE(built.ok());
    EXPECT_TRUE(built.value.carries_platform_credential);
  }
}

}  // namespace
}  // namespace host_kit::quenlo::authentication
