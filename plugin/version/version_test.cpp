/*
 * Checks the version both part by part and as the dotted text that String makes of it.
 */
#include "plugin/version/version.h"

#include <gtest/gtest.h>

namespace plugin::version {
namespace {

TEST(PluginVersionTest, IsZeroZeroThree) {
  host_kit::plugin::VersionType v = GetPluginVersion();
  EXPECT_EQ(v.Major, 0);
  EXPECT_EQ(v.Minor, 0);
  EXPECT_EQ(v.Build, 3);
  EXPECT_EQ(v.String(), "0.0.3");
}

}  // namespace
}  // namespace plugin::version
