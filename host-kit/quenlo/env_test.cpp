/*
 * Pins the environment-variable table and the lookup rule built on it, plus the kit's version
 * numbers. The first test compares the names of the table entries with literal lists, order
 * included; the second sets real process variables through a scoped helper and reads them back
 * with Get. Both walk over rows and trace the current one, so a failure names its case.
 */
#include "host-kit/quenlo/env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host-kit/quenlo/version.h"
#include "testing/test_server.h"

namespace host_kit::quenlo {
namespace {

struct TableRow {
  const Env* env;
  std::vector<std::string> names;
};

// Order is part of the comparison because Get gives precedence to the earlier name; swapping the
// two names of an entry fails here.
TEST(EnvTest, TableNamesInOrder) {
  const std::vector<TableRow> rows = {
      {&EnvTrace, {"HALCYR_TRACE", "QUENLO_TRACE"}},
      {&EnvColor, {"HALCYR_COLOR", "QUENLO_COLOR"}},
      {&EnvVersionCheck, {"HALCYR_VERSION_CHECK", "QUENLO_VERSION_CHECK"}},
      {&EnvAnalytics, {"HALCYR_ANALYTICS", "QUENLO_ANALYTICS"}},
      {&EnvHTTPTimeout, {"HALCYR_HTTP_TIMEOUT", "QUENLO_HTTP_TIMEOUT"}},
      {&EnvAPIKey, {"HALCYR_API_KEY", "QUENLO_API_KEY"}},
      {&EnvConfigHome, {"HALCYR_HOME", "QUENLO_HOME"}},
      {&EnvConfigDir, {"HALCYR_CONFIG_HOME"}},
      {&EnvQuiet, {"HALCYR_QUIET"}},
      {&EnvCLIName, {"HALCYR_CLI", "QUENLO_CLI"}},
      {&EnvPluginNamespace, {"HALCYR_PLUGIN_NAMESPACE", "QUENLO_PLUGIN_NAMESPACE"}},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.names.front());
    EXPECT_EQ(row.env->names(), row.names);
  }
}

TEST(EnvTest, FirstNonEmptyValueCounts) {
  struct Row {
    const char* what;
    const Env* env;
    std::vector<std::pair<std::string, std::string>> set;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"empty first falls through",
       &EnvTrace,
       {{"HALCYR_TRACE", ""}, {"QUENLO_TRACE", "true"}},
       "true"},
      {"first wins", &EnvColor, {{"HALCYR_COLOR", "false"}, {"QUENLO_COLOR", "true"}}, "false"},
      {"second alone", &EnvColor, {{"QUENLO_COLOR", "true"}}, "true"},
      {"none set", &EnvCLIName, {}, ""},
      {"all empty", &EnvTrace, {{"HALCYR_TRACE", ""}, {"QUENLO_TRACE", ""}}, ""},
      {"config dir has one name",
       &EnvConfigDir,
       {{"QUENLO_CONFIG_HOME", "/q"}, {"HALCYR_CONFIG_HOME", "/h"}},
       "/h"},
      {"config dir ignores the other spelling", &EnvConfigDir, {{"QUENLO_CONFIG_HOME", "/q"}}, ""},
      {"quiet has one name", &EnvQuiet, {{"QUENLO_QUIET", "true"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::ScopedEnv env;
    // Clears both spellings, including names that no entry holds such as QUENLO_QUIET, so that
    // values from the surrounding shell cannot decide a row.
    for (const char* name : {"HALCYR_TRACE", "QUENLO_TRACE", "HALCYR_COLOR", "QUENLO_COLOR",
                             "HALCYR_CLI", "QUENLO_CLI", "HALCYR_CONFIG_HOME", "QUENLO_CONFIG_HOME",
                             "HALCYR_QUIET", "QUENLO_QUIET"}) {
      env.Unset(name);
    }
    // An empty value is set here, not left unset, which is what the fall-through row needs.
    for (const auto& [name, value] : row.set) env.Set(name, value);
    EXPECT_EQ(row.env->Get(), row.want);
  }
}

TEST(VersionTest, KitVersionIsZeroFiveZero) {
  EXPECT_EQ(Version.Major, 0);
  EXPECT_EQ(Version.Minor, 5);
  EXPECT_EQ(Version.Build, 0);
  EXPECT_EQ(Version.String(), "0.5.0");
  // Parts of several digits show that String neither pads nor cuts them.
  EXPECT_EQ((KitVersion{1, 22, 333}).String(), "1.22.333");
}

}  // namespace
}  // namespace host_kit::quenlo
