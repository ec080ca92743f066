// The SDK request headers and the user agent.
#include "pelorin-client/common/common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelorin_client::common {
namespace {

using ::testing::MatchesRegex;

TEST(SdkHeaders, Values) {
  auto a = GetSdkHeaders("pelorin", "V1", "GetCapacityThroughputInformation");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(
      a.at("X-Halcyr-SDK-Analytics"),
      "service_name=pelorin;service_version=V1;operation_id=GetCapacityThroughputInformation");
  EXPECT_EQ(a.at("User-Agent"), GetUserAgent());
  // The pattern spells out the version, so a change of kSdkVersion has to be repeated here and in
  // the comparison below. Inside the parentheses a semicolon ends a part, hence the [^;]+ groups.
  EXPECT_THAT(GetUserAgent(), MatchesRegex("pelorin-sdk-cpp/0\\.0\\.33 \\(lang=c\\+\\+; "
                                           "arch=[^;]+; os=[^;]+; c\\+\\+\\.version=[^;]+\\)"));
  EXPECT_EQ(GetUserAgent(), "pelorin-sdk-cpp/0.0.33 " + GetSystemInfo());
  auto b = GetSdkHeaders("pelorin", "V1", "GetCapacityThroughputInformation");
  // Changing the second map must not show in the first or in the shared user agent string, which
  // is copied into the map.
  b["User-Agent"] = "changed";
  EXPECT_EQ(a.at("User-Agent"), GetUserAgent());
}

}  // namespace
}  // namespace pelorin_client::common
