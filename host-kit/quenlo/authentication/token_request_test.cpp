/*
 * Checks how a TokenRequest turns into form values, including a request without response types and
 * an absent one.
 */
#include "host-kit/quenlo/authentication/token_request.h"

#include <gtest/gtest.h>

namespace host_kit::quenlo::authentication {
namespace {

TEST(TokenRequestTest, SetValueWritesGrantResponseTypesAndLastParameterValues) {
  TokenRequest request = NewTokenRequest(kGrantTypeRefreshToken);
  request.SetTokenParam("refresh_token", "r1");
  // This replaces "r1" inside the request already, so SetValue meets a single value.
  request.SetTokenParam("refresh_token", "r2");
  request.SetResponseType({"cloud_iam", "uaa"});
  FormValues form;
  SetValue(&request, form);
  EXPECT_EQ(form, (FormValues{{"grant_type", {"refresh_token"}},
                              {"refresh_token", {"r2"}},
                              {"response_type", {"cloud_iam,uaa"}}}));
}

TEST(TokenRequestTest, NoResponseTypesGiveAnEmptyResponseType) {
  TokenRequest request = NewTokenRequest(kGrantTypeIAMToken);
  request.WithOption([](TokenRequest& r) { r.SetTokenParam("iam_token", "t"); });
  FormValues form;
  SetValue(&request, form);
  // The entry is a list with one empty string, not an empty list, so FormPost would still send the
  // field.
  EXPECT_EQ(form.at("response_type"), std::vector<std::string>{""});
  EXPECT_EQ(form.at("iam_token"), std::vector<std::string>{"t"});
}

TEST(TokenRequestDeathTest, AbsentRequestStopsTheProcess) {
  FormValues form;
  // The statement runs in a child process, whose stderr must match the text.
  EXPECT_DEATH(SetValue(nullptr, form), "authentication: token request is nil");
}

}  // namespace
}  // namespace host_kit::quenlo::authentication
