// Output details that need answers the emulator does not give: number forms, escapes, arrays
// of objects, colours; and a host configuration that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

struct FormCase {
  std::string name;
  std::vector<std::string> args;
  std::string answer;
  std::string expected_out;
  EnvList env = {};
};

class OutputForms : public ::testing::TestWithParam<FormCase> {
 protected:
  HostHome home_;
  TestServer service_;
};

TEST_P(OutputForms, RenderTheAnswer) {
  const FormCase& c = GetParam();
  service_.Enqueue(CannedResponse::Json(200, c.answer));
  EnvList env = {{"PELORIN_URL", service_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}};
  env.insert(env.end(), c.env.begin(), c.env.end());
  std::vector<std::string> args = {"classic"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessResult r = RunPlugin(home_, args, env);
  EXPECT_TRUE(Printed(r, c.expected_out, ""));
}

const char kLargeCapacity[] =
    R"({"current":{"throughput":{"blocks":1000000,"query":1500000,"read":100000000,)"
    R"("write":50000000}}})";

INSTANTIATE_TEST_SUITE_P(
    Answers, OutputForms,
    ::testing::Values(
        // Table cells use the short number form; JSON keeps the plain digits.
        FormCase{"TableNumberForm",
                 {"capacity", "-q"},
                 kLargeCapacity,
                 KeyValueTable({{"blocks", "1e+06"},
                                {"query", "1.5e+06"},
                                {"read", "1e+08"},
                                {"write", "5e+07"}})},
        FormCase{"JsonNumberForm",
                 {"capacity", "--output", "json"},
                 kLargeCapacity,
                 "{\n  \"blocks\": 1000000,\n  \"query\": 1500000,\n  \"read\": 100000000,\n  "
                 "\"write\": 50000000\n}\n"},
        FormCase{"JsonEscapes",
                 {"events-config", "--output", "json"},
                 R"({"types":["<a&b>"]})",
                 "[\n  \"\\u003ca\\u0026b\\u003e\"\n]\n"},
        // Members that the result model does not name are dropped by its decoder; a required
        // member that the answer lacks is written as null, shown as "-".
        FormCase{"UnknownMembersDropped",
                 {"capacity", "-q", "-j", "current"},
                 R"({"current":{"throughput":{"blocks":1},"URL":"http://x","extra":"y"}})",
                 KeyValueTable({{"throughput", "<Nested Object>"}})},
        FormCase{"RequiredMemberAbsentShowsDash",
                 {"capacity", "-q", "-j", "current"},
                 R"({"current":{"url":"http://x"}})",
                 KeyValueTable({{"throughput", "-"}})},
        FormCase{
            "EmptyListIsNothing", {"events-config", "-q"}, R"({"types":[]})", "Nothing to show.\n"},
        FormCase{
            "EmptyListAsJson", {"events-config", "--output", "json"}, R"({"types":[]})", "[]\n"},
        FormCase{"ArrayOfObjects",
                 {"capacity", "-q", "-j", "[current.throughput, target.throughput]"},
                 R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}},)"
                 R"("target":{"throughput":{"blocks":20,"query":100,"read":2000,"write":1000}}})",
                 "blocks   query   read   write   \n"
                 "1        5       100    50   \n"
                 "20       100     2000   1000   \n"},
        // An object with one array member spreads the array into rows.
        FormCase{"ObjectWithOneArray",
                 {"events-config", "-q", "-j", "@"},
                 R"({"types":["management","data"]})",
                 ColumnTable("types", {"management", "data"})},
        FormCase{"ColoursWhenAskedFor",
                 {"events-config", "-q"},
                 R"({"types":["management","data"]})",
                 "\x1b[1mtypes\x1b[0m   \n\x1b[36;1mmanagement\x1b[0m   \n"
                 "\x1b[36;1mdata\x1b[0m   \n",
                 {{"HALCYR_COLOR", "true"}}},
        FormCase{"NoColoursWhenRefused",
                 {"events-config", "-q"},
                 R"({"types":["management"]})",
                 ColumnTable("types", {"management"}),
                 {{"HALCYR_COLOR", "false"}}}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST(Colours, FailedIsRedWhenColoursAreOn) {
  HostHome home;
  TestServer service;
  service.Enqueue(CannedResponse::Text(500, "broken"));
  ProcessResult r = RunPlugin(
      home, {"classic", "capacity", "--output", "json"},
      {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}, {"HALCYR_COLOR", "true"}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err,
            "\x1b[31;1mFAILED\x1b[0m\nError processing the response received, most likely an "
            "error response:\nbroken\n\n");
}

TEST(HostConfiguration, UnreadableFileStopsACommandWithStatusTwo) {
  HostHome home;
  WriteFile(home.config_file(), "{ this is not json");
  TestServer service;
  ProcessResult r = RunPlugin(home, {"classic", "capacity"},
                              {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  EXPECT_EQ(r.exit_status, 2) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("configuration error: ", 0), 0u) << r.err;
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(ReadFile(home.config_file()), "{ this is not json") << "nothing is saved";
}

TEST(HostConfiguration, UnreadableFileDoesNotStopTheMetadataExchange) {
  HostHome home;
  WriteFile(home.config_file(), "{ this is not json");
  ProcessResult r = RunPlugin(home, {"SendMetadata"});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.out.rfind(R"({"Name":"pelorin",)", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(HostConfiguration, MissingFolderIsCreatedWithTheFile) {
  ScopedTempDir home;
  const std::string config_home = home.File("new/config-home");
  Emulator emulator(EmulatorAuth::None());
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = RunPlugin({{"classic", "events-config", "-q"},
                               {{"PATH", "/usr/bin:/bin"},
                                {"HOME", home.path()},
                                {"HALCYR_CONFIG_HOME", config_home},
                                {"LANG", "C.UTF-8"},
                                {"PELORIN_URL", emulator.url()},
                                {"PELORIN_AUTH_TYPE", "noAuth"}},
                               home.path(),
                               ""});
  EXPECT_TRUE(Printed(r, ColumnTable("types", {"management"})));
  EXPECT_FALSE(ReadFile(config_home + "/config.json").empty());
}

}  // namespace
}  // namespace test_support::e2e
