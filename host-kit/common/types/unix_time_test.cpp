/*
 * Checks UnixTime's JSON reading and writing: a whole number makes the round trip, null becomes
 * second 0, and other kinds of value are refused.
 */
#include "host-kit/common/types/unix_time.h"

#include <gtest/gtest.h>

namespace host_kit::common::types {
namespace {

using platform::json::Json;

TEST(UnixTimeTest, ReadsIntegersAndNullAndRefusesTheRest) {
  auto read = UnixTime::FromJson(Json(1700000000), "expiration");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value.Time().UnixSeconds(), 1700000000);
  EXPECT_EQ(read.value.ToJson(), Json(1700000000));

  auto null = UnixTime::FromJson(Json(nullptr), "expiration");
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(null.value.Time().UnixSeconds(), 0);

  // 1.5 is a number and still fails, since only whole seconds are read; true is not taken as 1.
  for (const Json& bad : {Json(1.5), Json("1"), Json(true), Json::array()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(UnixTime::FromJson(bad, "expiration").ok());
  }
}

}  // namespace
}  // namespace host_kit::common::types
