/*
 * Checks how command lines and environment variables become options: one full command line, the
 * defaults with a token from the environment, and a table of refused inputs with their exact
 * messages. The two credential variables are set or cleared at the start of each test, so that the
 * surrounding shell does not decide the result.
 */
#include "emulator/arguments.h"

#include <gtest/gtest.h>

#include "testing/test_server.h"

namespace emulator {
namespace {

TEST(ArgumentsTest, ReadsEveryOption) {
  test_support::ScopedEnv env;
  env.Unset("PELORIN_EMULATOR_BASIC");
  env.Unset("PELORIN_EMULATOR_BEARER");
  // The password holds a colon to show that the split is at the first one. The three consumption
  // numbers differ, so a mix-up of reads, writes and queries would show.
  auto parsed =
      ParseArguments({"--port", "8123", "--basic", "user:pa:ss", "--blocks", "3", "--types",
                      "management,data", "--consumption", "10,20,30", "--log"});
  ASSERT_TRUE(parsed.ok()) << parsed.error.Message();
  const Arguments& a = parsed.value;
  EXPECT_EQ(a.options.port, 8123);
  EXPECT_EQ(a.options.credentials.kind, AuthKind::kBasic);
  EXPECT_EQ(a.options.credentials.username, "user");
  EXPECT_EQ(a.options.credentials.password, "pa:ss");
  EXPECT_EQ(a.options.blocks, 3);
  EXPECT_EQ(a.options.types, (std::vector<std::string>{"management", "data"}));
  EXPECT_EQ(a.options.consumption.read, 10);
  EXPECT_EQ(a.options.consumption.write, 20);
  EXPECT_EQ(a.options.consumption.query, 30);
  EXPECT_TRUE(a.log_requests);
  EXPECT_FALSE(a.help);
}

TEST(ArgumentsTest, DefaultsAndEnvironmentCredentials) {
  test_support::ScopedEnv env;
  // Must be absent here, since having both variables set is refused when no flag is given.
  env.Unset("PELORIN_EMULATOR_BASIC");
  env.Set("PELORIN_EMULATOR_BEARER", "tkn");
  auto parsed = ParseArguments({});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.options.port, 0);
  EXPECT_EQ(parsed.value.options.blocks, 1);
  EXPECT_EQ(parsed.value.options.types, std::vector<std::string>{"management"});
  EXPECT_EQ(parsed.value.options.credentials.kind, AuthKind::kBearer);
  EXPECT_EQ(parsed.value.options.credentials.token, "tkn");
  EXPECT_FALSE(parsed.value.log_requests);

  // A flag wins over the environment.
  parsed = ParseArguments({"--basic", "u:p"});
  // The bearer variable is still set at this point, so the result shows which source was taken.
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.options.credentials.kind, AuthKind::kBasic);
}

TEST(ArgumentsTest, RefusesBadArguments) {
  test_support::ScopedEnv env;
  env.Unset("PELORIN_EMULATOR_BASIC");
  env.Unset("PELORIN_EMULATOR_BEARER");
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // The rows reach different checks: "8x" fails as a number, while 70000 is a valid number that
  // fails the range check.
  const std::vector<Row> rows = {
      {{"--port"}, "--port needs a whole number"},
      {{"--port", "8x"}, "--port needs a whole number"},
      {{"--port", "70000"}, "--port must be 0 to 65535"},
      {{"--blocks", "0"}, "--blocks must be 1 to 1000000"},
      {{"--basic", "nopassword"}, "--basic needs USER:PASSWORD"},
      {{"--basic", ":p"}, "--basic needs USER:PASSWORD"},
      {{"--bearer", ""}, "--bearer needs a token"},
      {{"--bearer", "a", "--basic", "u:p"}, "give only one of --basic and --bearer"},
      {{"--consumption", "1,2"}, "--consumption needs READS,WRITES,QUERIES"},
      {{"--consumption", "1,-2,3"}, "--consumption needs READS,WRITES,QUERIES"},
      {{"--types"}, "--types needs a value"},
      {{"--verbose"}, "unknown argument: --verbose"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    auto parsed = ParseArguments(row.args);
    // Ends the test here if a row is accepted, since there would be no error message to compare.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error.Message(), row.message);
  }
}

}  // namespace
}  // namespace emulator
