#include "host-kit/plugin/plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host-kit/i18n/i18n.h"
#include "platform/process/exit.h"
#include "testing/test_server.h"

namespace host_kit::plugin {
namespace {

using platform::error::Error;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Runs f with standard output going to a file, and returns what was written.
template <class F>
std::string CaptureStdout(const ScopedTempDir& dir, F&& f) {
  std::fflush(stdout);
  std::string path = dir.File("stdout.txt");
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  f();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return ReadFile(path);
}

class TestPlugin : public Plugin {
 public:
  PluginMetadata GetMetadata() override {
    PluginMetadata m;
    m.Name = "pelorin";
    m.Version = {0, 0, 3};
    m.SDKVersion = {9, 9, 9};
    Namespace ns;
    ns.Name = "pelorin";
    ns.Aliases = std::vector<std::string>{"pn"};
    ns.Description = "Manage <Pelorin> & co";
    m.Namespaces = std::vector<Namespace>{ns};
    Command capacity;
    capacity.Namespace = "pelorin classic";
    capacity.Name = "capacity";
    capacity.Alias = "cap";
    capacity.Description = "Show capacity";
    capacity.Usage = "halcyr pelorin classic capacity";
    capacity.Flags = std::vector<Flag>{{"output", "Output format", true, false}};
    Command bare;
    bare.Name = "bare";
    bare.Flags = std::vector<Flag>{};
    bare.Hidden = true;
    bare.Stage = "beta";
    Command unset;
    unset.Name = "unset";
    m.Commands = std::vector<Command>{capacity, bare, unset};
    return m;
  }
  void Run(PluginContext& context, const std::vector<std::string>& args) override {
    ++runs;
    last_args = args;
    locale = context.Locale();
  }
  int runs = 0;
  std::vector<std::string> last_args;
  std::string locale;
};

class StartTest : public ::testing::Test {
 protected:
  StartTest() {
    env_.Set("HALCYR_CONFIG_HOME", home_.File("cfg"));
    env_.ClearProxies();
  }
  ~StartTest() override { host_kit::i18n::SetT(host_kit::i18n::Tfunc({"en_US"})); }
  ScopedEnv env_;
  ScopedTempDir home_;
  TestPlugin plugin_;
};

TEST_F(StartTest, SendMetadataWritesCompactJsonWithTheKitVersionAndNothingElse) {
  platform::process::ScopedExitFunction no_exit([](int status) { FAIL() << "exit " << status; });
  std::string out = CaptureStdout(home_, [&] { StartWithArgs(plugin_, {"SendMetadata"}); });
  EXPECT_EQ(out,
            R"({"Name":"pelorin","Aliases":null,"Version":{"Major":0,"Minor":0,"Build":3},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":[{"ParentName":"",)"
            R"("Name":"pelorin","Aliases":["pn"],"Description":"Manage \u003cPelorin\u003e )"
            R"(\u0026 co","Stage":""}],"Commands":[{"Namespace":"pelorin classic",)"
            R"("Name":"capacity","Alias":"cap","Aliases":null,"Description":"Show capacity",)"
            R"("Usage":"halcyr pelorin classic capacity","Flags":[{"Name":"output",)"
            R"("Description":"Output format","HasValue":true,"Hidden":false}],"Hidden":false,)"
            R"("Stage":""},{"Namespace":"","Name":"bare","Alias":"","Aliases":null,)"
            R"("Description":"","Usage":"","Flags":[],"Hidden":true,"Stage":"beta"},)"
            R"({"Namespace":"","Name":"unset","Alias":"","Aliases":null,"Description":"",)"
            R"("Usage":"","Flags":null,"Hidden":false,"Stage":""}],)"
            R"("SDKVersion":{"Major":0,"Minor":5,"Build":0},"DelegateBashCompletion":false})");
  EXPECT_EQ(plugin_.runs, 0);
  EXPECT_FALSE(std::filesystem::exists(home_.File("cfg"))) << "no context is built";
}

TEST_F(StartTest, OtherArgumentListsRunThePluginWithThemUnchanged) {
  platform::process::ScopedExitFunction no_exit([](int status) { FAIL() << "exit " << status; });
  const std::vector<std::vector<std::string>> rows = {
      {"SendMetadata", "x"}, {"sendmetadata"}, {}, {"pelorin", "classic", "capacity"}};
  for (const auto& args : rows) {
    SCOPED_TRACE(args.size());
    int before = plugin_.runs;
    std::string out = CaptureStdout(home_, [&] { StartWithArgs(plugin_, args); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(plugin_.runs, before + 1);
    EXPECT_EQ(plugin_.last_args, args);
  }
  EXPECT_TRUE(std::filesystem::exists(home_.File("cfg/config.json")));
}

TEST_F(StartTest, StartLeavesOutTheProgramName) {
  const char* argv[] = {"/path/pelorin-plugin", "pelorin", "classic"};
  Start(plugin_, 3, argv);
  EXPECT_EQ(plugin_.last_args, (std::vector<std::string>{"pelorin", "classic"}));
}

TEST_F(StartTest, CommandModeSwitchesTheKitMessagesToTheHostLocale) {
  std::filesystem::create_directories(home_.File("cfg"));
  WriteFile(home_.File("cfg/config.json"), R"({"Locale":"de_DE"})");
  EXPECT_EQ(host_kit::i18n::T("FAILED"), "FAILED");
  StartWithArgs(plugin_, {"x"});
  EXPECT_EQ(plugin_.locale, "de_DE");
  EXPECT_EQ(host_kit::i18n::T("FAILED"), "FEHLGESCHLAGEN");
}

TEST_F(StartTest, MetadataExchangeKeepsTheEnglishMessages) {
  std::filesystem::create_directories(home_.File("cfg"));
  WriteFile(home_.File("cfg/config.json"), R"({"Locale":"de_DE"})");
  CaptureStdout(home_, [&] { StartWithArgs(plugin_, {"SendMetadata"}); });
  EXPECT_EQ(host_kit::i18n::T("FAILED"), "FAILED");
}

TEST_F(StartTest, ConfigurationErrorInCommandModeStopsWithStatusTwo) {
  std::filesystem::create_directories(home_.File("cfg"));
  const std::string garbage = "not json at all";
  WriteFile(home_.File("cfg/config.json"), garbage);
  std::vector<int> statuses;
  platform::process::ScopedExitFunction record([&](int status) { statuses.push_back(status); });
  ::testing::internal::CaptureStderr();
  StartWithArgs(plugin_, {"pelorin"});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0], 2);
  EXPECT_EQ(err.rfind("configuration error: ", 0), 0u) << err;
  EXPECT_EQ(ReadFile(home_.File("cfg/config.json")), garbage);
}

// A configuration file within its size bound whose value is huge, or whose reason quotes a
// password: what reaches the terminal is masked and bounded, and the file stays as it was.
TEST_F(StartTest, ConfigurationErrorIsMaskedAndBounded) {
  struct Row {
    const char* name;
    const char* file;  // below the configuration home
    std::string content;
  };
  const std::string digits(4 << 20, '7');
  const Row rows[] = {
      {"4 MiB number in the host file", "cfg/config.json", R"({"HTTPTimeout":)" + digits + "}"},
      {"4 MiB number in the Cloud Foundry file", "cfg/.cf/config.json",
       R"({"ConfigVersion":3,"AsyncTimeout":)" + digits + "}"},
      {"4 MiB time text in the Cloud Foundry file", "cfg/.cf/config.json",
       R"({"ConfigVersion":3,"LoginAt":")" + digits + R"("})"},
      {"4 MiB text where an object belongs", "cfg/config.json",
       R"({"Account":")" + digits + R"("})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(home_.File("cfg"));
    std::filesystem::create_directories(home_.File("cfg/.cf"));
    WriteFile(home_.File(row.file), row.content);
    std::vector<int> statuses;
    platform::process::ScopedExitFunction record([&](int status) { statuses.push_back(status); });
    ::testing::internal::CaptureStderr();
    auto context = InitPluginContext("pelorin");
    context->Locale();
    context->CF().APIVersion();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], 2);
    EXPECT_EQ(err.rfind("configuration error: ", 0), 0u) << err.substr(0, 200);
    EXPECT_LT(err.size(), size_t{256} << 10) << err.substr(0, 300);
    EXPECT_EQ(ReadFile(home_.File(row.file)), row.content);
  }
}

TEST(ConfigurationErrorTextTest, MasksPasswordsAndCutsLongReasons) {
  struct Row {
    const char* name;
    std::string reason;
    std::string shown;
  };
  const std::string big(100000, '9');
  const Row rows[] = {
      {"short reason", "json: cannot unmarshal string into field QNConfigData.Account",
       "json: cannot unmarshal string into field QNConfigData.Account"},
      {"a URL password", R"(bad value "https://user-1:pw-cfg-1@example.test/x")",
       R"(bad value "https://user-1:xxxxx@example.test/x")"},
      {"a long reason", "invalid number " + big,
       "invalid number " + big.substr(0, 16384 - 15) + "... [" +
           std::to_string(100000 - 16384 + 15) + " more bytes left out]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ConfigurationErrorText(Error(row.reason)), row.shown);
  }
}

TEST_F(StartTest, PluginConfigLoadErrorStopsWithStatusTwo) {
  std::filesystem::create_directories(home_.File("cfg/plugins/pelorin"));
  WriteFile(home_.File("cfg/plugins/pelorin/config.json"), "[1,2]");
  auto context = InitPluginContext("pelorin");
  EXPECT_EQ(context->PluginDirectory(), home_.File("cfg/plugins/pelorin"));
  std::vector<int> statuses;
  platform::process::ScopedExitFunction record([&](int status) { statuses.push_back(status); });
  ::testing::internal::CaptureStderr();
  context->PluginConfig().Get("k");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(statuses, std::vector<int>{2});
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ReadFile(home_.File("cfg/plugins/pelorin/config.json")), "[1,2]");
}

TEST(MetadataTest, NameAndAliases) {
  Command c;
  c.Name = "name";
  c.Alias = "c";
  EXPECT_EQ(c.NameAndAliases(), (std::vector<std::string>{"name", "c"}));
  c.Aliases = std::vector<std::string>{"x"};
  EXPECT_EQ(c.NameAndAliases(), (std::vector<std::string>{"name", "x"}));
  c.Aliases = std::vector<std::string>{};
  EXPECT_EQ(c.NameAndAliases(), (std::vector<std::string>{"name", "c"}));
  Namespace n;
  n.Name = "pelorin";
  n.Aliases = std::vector<std::string>{"pn"};
  EXPECT_EQ(n.NameAndAliases(), (std::vector<std::string>{"pelorin", "pn"}));
  PluginMetadata m;
  m.Name = "p";
  EXPECT_EQ(m.NameAndAliases(), std::vector<std::string>{"p"});
}

TEST(MetadataTest, VersionString) {
  EXPECT_EQ(VersionType{}.String(), "0.0.0");
  EXPECT_EQ((VersionType{1, 22, 333}).String(), "1.22.333");
}

TEST(MetadataTest, TextsAreEscapedForJson) {
  PluginMetadata m;
  m.Name = "a\"b\\\n\xe2\x80\xa8\xff";
  auto out = MarshalMetadata(m);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value.substr(0, 31), R"({"Name":"a\"b\\\n\u2028\ufffd",)");
}

}  // namespace
}  // namespace host_kit::plugin
