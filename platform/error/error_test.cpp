#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace platform::error {
namespace {

struct CodePayload : ErrorPayload {
  explicit CodePayload(int c) : code(c) {}
  int code;
};
struct OtherPayload : ErrorPayload {};

TEST(ErrorTest, EmptyIsSuccessAndFailureKeepsText) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.Message(), "");

  Error failed("disk full");
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(static_cast<bool>(failed));
  EXPECT_EQ(failed.Message(), "disk full");

  // A failure with an empty text is still a failure.
  EXPECT_FALSE(Error("").ok());
}

TEST(ErrorTest, PayloadIsTypedAndSurvivesNewText) {
  Error e("refused", std::make_shared<CodePayload>(401));
  ASSERT_NE(e.Payload<CodePayload>(), nullptr);
  EXPECT_EQ(e.Payload<CodePayload>()->code, 401);
  EXPECT_EQ(e.Payload<OtherPayload>(), nullptr);
  EXPECT_EQ(Error("plain").Payload<CodePayload>(), nullptr);

  Error wrapped = e.WithMessage("step failed: refused");
  EXPECT_EQ(wrapped.Message(), "step failed: refused");
  ASSERT_NE(wrapped.Payload<CodePayload>(), nullptr);
  EXPECT_EQ(wrapped.Payload<CodePayload>()->code, 401);
  EXPECT_EQ(e.Message(), "refused");
}

TEST(ErrorTest, OutcomeHelpers) {
  auto good = Ok(std::string("x"));
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.value, "x");
  auto bad = Fail<int>(Error("no"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.value, 0);
  EXPECT_EQ(bad.error.Message(), "no");
}

}  // namespace
}  // namespace platform::error
