/*
 * Checks the order in which ConfigDir and UserHomeDir consult their sources, and the textual
 * clean-up of paths. The fixture gives each test an empty temporary home folder and an environment
 * without the overriding variables, so a test sets only what it is about.
 */
#include "host-kit/quenlo/configuration/config_helpers/config_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_server.h"

namespace host_kit::quenlo::configuration::config_helpers {
namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;

class ConfigDirTest : public ::testing::Test {
 protected:
  ConfigDirTest() {
    // Variables set in the environment of whoever runs the tests would otherwise win over the
    // temporary HOME.
    for (const char* name : {"HALCYR_CONFIG_HOME", "HALCYR_HOME", "QUENLO_HOME"}) env_.Unset(name);
    env_.Set("HOME", home_.path());
  }
  ScopedEnv env_;
  ScopedTempDir home_;
};

TEST_F(ConfigDirTest, ConfigHomeIsUsedUnchangedEvenWhenRelativeOrMissing) {
  env_.Set("HALCYR_CONFIG_HOME", "rel//dir/");
  // Set only to show that it loses to HALCYR_CONFIG_HOME.
  env_.Set("HALCYR_HOME", "/elsewhere");
  EXPECT_EQ(ConfigDir(), "rel//dir/");
  // The folder itself keeps its doubled and trailing slashes; joining a name onto it cleans the
  // whole path.
  EXPECT_EQ(ConfigFilePath(), "rel/dir/config.json");
  EXPECT_EQ(CFConfigFilePath(), "rel/dir/.cf/config.json");
  EXPECT_EQ(PluginDir("pelorin"), "rel/dir/plugins/pelorin");
}

TEST_F(ConfigDirTest, OldFolderNameWhenNeitherExists) {
  EXPECT_EQ(ConfigDir(), home_.path() + "/.quenlo");
  EXPECT_FALSE(std::filesystem::exists(home_.File(".quenlo"))) << "nothing is created";
}

TEST_F(ConfigDirTest, NewFolderNameWhenItExists) {
  // The folder has to exist before the call, because its presence alone decides between the two
  // names.
  std::filesystem::create_directory(home_.File(".halcyr"));
  EXPECT_EQ(ConfigDir(), home_.path() + "/.halcyr");
  EXPECT_EQ(PluginRepoDir(), home_.path() + "/.halcyr/plugins");
  EXPECT_EQ(CFConfigDir(), home_.path() + "/.halcyr/.cf");
}

TEST_F(ConfigDirTest, HomeVariablesComeBeforeHome) {
  ScopedTempDir other;
  env_.Set("QUENLO_HOME", other.path());
  EXPECT_EQ(ConfigDir(), other.path() + "/.quenlo");
  // QUENLO_HOME is still set, so this shows which of the two wins. The trailing slash leaves no
  // double slash in the result.
  env_.Set("HALCYR_HOME", home_.path() + "/");
  EXPECT_EQ(ConfigDir(), home_.path() + "/.quenlo");
  // An empty value counts as unset, and the choice falls back to QUENLO_HOME.
  env_.Set("HALCYR_HOME", "");
  EXPECT_EQ(ConfigDir(), other.path() + "/.quenlo");
}

TEST_F(ConfigDirTest, WindowsVariablesAreNotConsulted) {
  env_.Set("HOMEDRIVE", "C:");
  env_.Set("HOMEPATH", "\\Users\\a");
  env_.Set("USERPROFILE", "C:\\Users\\a");
  EXPECT_EQ(UserHomeDir(), home_.path());
}

TEST_F(ConfigDirTest, WithoutHomeThePasswordDatabaseNamesTheHomeFolder) {
  // From here the result depends on the account running the test, so only its form is checked: not
  // empty, and absolute.
  env_.Unset("HOME");
  std::string home = UserHomeDir();
  EXPECT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/');
}

TEST(CleanPathTest, CleansLikeAPathJoin) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {{"", "."},       {"a//b", "a/b"}, {"/a/./b/../c/", "/a/c"}, {"../a", "../a"},
                      {"/../a", "/a"}, {"a/..", "."},   {"a/../../b", "../b"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(CleanPath(row.in), row.out);
  }
  // An empty first part adds no slash; the result stays relative and does not become "/.quenlo".
  EXPECT_EQ(JoinPath("", ".quenlo"), ".quenlo");
}

}  // namespace
}  // namespace host_kit::quenlo::configuration::config_helpers
