// The five service commands against the emulator: every output format, queries, quiet mode,
// and the requests they send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/gunzip.h"

namespace test_support::e2e {
namespace {

// The emulator starts with 1 block, the event type management and a consumption of 7 reads,
// 3 writes and 2 global queries in the current second.
const std::vector<std::string> kEmulatorState = {"--blocks",      "1",    "--types", "management",
                                                 "--consumption", "7,3,2"};

// Derives the expected answer from the block count, at 5 queries, 100 reads and 50 writes a block:
// CapacityJson(3) has query 15, read 300 and write 150. The text is compared as it stands, so the
// order of the keys, the two-space indent and the closing newline all count.
std::string CapacityJson(int blocks) {
  return "{\n  \"blocks\": " + std::to_string(blocks) +
         ",\n  \"query\": " + std::to_string(blocks * 5) +
         ",\n  \"read\": " + std::to_string(blocks * 100) +
         ",\n  \"write\": " + std::to_string(blocks * 50) + "\n}\n";
}

// Googletest builds a new fixture object for each test and each parameter row, so each gets its
// own emulator in the state of kEmulatorState. An update made in one row is therefore not seen by
// the next.
class ServiceCommands : public ::testing::Test {
 protected:
  // The emulator is created with the fixture, so a failed start can first be reported here. The
  // fatal check keeps the test body from running commands against a service that is not there.
  void SetUp() override { ASSERT_TRUE(emulator_.started()) << emulator_.start_error(); }

  // Puts classic in front of the arguments, so callers begin with the service command itself. The
  // service address and the noAuth setting reach the plug-in through its environment, not through
  // flags.
  ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> full = {"classic"};
    full.insert(full.end(), args.begin(), args.end());
    return RunPlugin(home_, full,
                     {{"PELORIN_URL", emulator_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  }

  HostHome home_;
  Emulator emulator_{EmulatorAuth::None(), kEmulatorState};
};

// A command line and the exact standard output it must give. A leading "...\n" in expected_out is
// the progress line: tables have it, while JSON, YAML and quiet mode do not.
struct OutputCase {
  std::vector<std::string> args;
  std::string expected_out;
};

class CommandOutput : public ServiceCommands, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CommandOutput, PrintsTheAnswerInTheChosenForm) {
  const OutputCase& c = GetParam();
  ProcessResult r = Run(c.args);
  EXPECT_TRUE(Printed(r, c.expected_out, ""));
}

// Format names are matched in any letter case. A nested object is cut to a placeholder in a table
// but written out in JSON and YAML, and YAML output ends with an empty line. A column takes the
// last name of its query as heading, so target.throughput.read gives "read". In -qj the q stands
// alone and the j takes the next word as its query.
INSTANTIATE_TEST_SUITE_P(
    Capacity, CommandOutput,
    ::testing::Values(
        OutputCase{{"capacity"}, "...\n" + CapacityTable(1)},
        OutputCase{{"capacity", "--quiet"}, CapacityTable(1)},
        OutputCase{{"capacity", "-q"}, CapacityTable(1)},
        // Positional words after a service command are ignored.
        OutputCase{{"capacity", "extra", "words"}, "...\n" + CapacityTable(1)},
        OutputCase{{"capacity", "--output", "json"}, CapacityJson(1)},
        OutputCase{{"capacity", "--output=JSON"}, CapacityJson(1)},
        OutputCase{{"capacity", "--output", "yaml"},
                   "blocks: 1\nquery: 5\nread: 100\nwrite: 50\n\n"},
        OutputCase{{"capacity", "--output", "YAML"},
                   "blocks: 1\nquery: 5\nread: 100\nwrite: 50\n\n"},
        // Any other format is a table.
        OutputCase{{"capacity", "--output", "xml"}, "...\n" + CapacityTable(1)},
        OutputCase{{"capacity", "--output", "TABLE"}, "...\n" + CapacityTable(1)},
        // A query of the user's replaces the default query.
        OutputCase{{"capacity", "--jmes-query", "current"},
                   "...\n" + KeyValueTable({{"throughput", "<Nested Object>"}})},
        OutputCase{{"capacity", "-j", "current", "--output", "json"},
                   "{\n  \"throughput\": {\n    \"blocks\": 1,\n    \"query\": 5,\n    \"read\": "
                   "100,\n    \"write\": 50\n  }\n}\n"},
        OutputCase{{"capacity", "-j", "current", "--output", "yaml"},
                   "throughput:\n  blocks: 1\n  query: 5\n  read: 100\n  write: 50\n\n"},
        OutputCase{{"capacity", "-j", "target.throughput.read"},
                   "...\n" + ColumnTable("read", {"100"})},
        OutputCase{{"capacity", "-qj", "target.throughput.write", "--output", "json"}, "50\n"},
        OutputCase{{"capacity", "-j", "@"},
                   "...\n" + KeyValueTable({{"current", "<Nested Object>"},
                                            {"target", "<Nested Object>"}})},
        // An empty query is no query: the default applies.
        OutputCase{{"capacity", "-j", "", "--output", "json"}, CapacityJson(1)},
        // Words after -- are positional and ignored.
        OutputCase{{"capacity", "--", "--output", "json"}, "...\n" + CapacityTable(1)},
        // A query that selects nothing.
        OutputCase{{"capacity", "-j", "nothing.here"}, "...\nNothing to show.\n"},
        OutputCase{{"capacity", "-j", "nothing.here", "--output", "json"}, "null\n"}));

// The prefix of a number sets its base: 0x3 is 3, 0b101 is 5, 0o7 is 7, and the leading zero makes
// 010 octal, so 8. Each row starts from 1 block, so a table for 2 blocks shows that the default
// query reads the target in the answer and not the current capacity.
INSTANTIATE_TEST_SUITE_P(
    CapacityUpdate, CommandOutput,
    ::testing::Values(
        OutputCase{{"capacity-update", "--blocks", "2"}, "...\n" + CapacityTable(2)},
        OutputCase{{"capacity-update", "--blocks=2", "-q"}, CapacityTable(2)},
        OutputCase{{"capacity-update", "--blocks", "0x3", "--output", "json"}, CapacityJson(3)},
        OutputCase{{"capacity-update", "--blocks", "0b101", "--output", "json"}, CapacityJson(5)},
        OutputCase{{"capacity-update", "--blocks", "0o7", "--output", "json"}, CapacityJson(7)},
        OutputCase{{"capacity-update", "--blocks", "010", "--output", "json"}, CapacityJson(8)},
        OutputCase{{"capacity-update", "--blocks", "4", "--output", "yaml"},
                   "blocks: 4\nquery: 20\nread: 400\nwrite: 200\n\n"},
        // The answer still shows the capacity in force beside the new target.
        OutputCase{{"capacity-update", "--blocks", "4", "-j", "current.throughput.blocks"},
                   "...\n" + ColumnTable("blocks", {"1"})}));

// The default query picks the list under types, which is why plain JSON output is a bare array and
// -j @ brings back the object around it. The heading for types[0] is the whole expression, index
// included. length(types) is 1 because the emulator starts with one type.
INSTANTIATE_TEST_SUITE_P(
    EventsConfig, CommandOutput,
    ::testing::Values(OutputCase{{"events-config"}, "...\n" + ColumnTable("types", {"management"})},
                      OutputCase{{"events-config", "-q"}, ColumnTable("types", {"management"})},
                      OutputCase{{"events-config", "--output", "json"}, "[\n  \"management\"\n]\n"},
                      OutputCase{{"events-config", "--output", "yaml"}, "- management\n\n"},
                      OutputCase{{"events-config", "-j", "types[0]"},
                                 "...\n" + ColumnTable("types[0]", {"management"})},
                      OutputCase{{"events-config", "-j", "@", "--output", "json"},
                                 "{\n  \"types\": [\n    \"management\"\n  ]\n}\n"},
                      OutputCase{{"events-config", "-j", "length(types)", "--output", "json"},
                                 "1\n"}));

// These rows check only how the service's short answer is printed; the list of types that is sent
// is checked by SentRequests. The default output is a key and value table, while -j ok selects the
// bare value and gives a column headed ok.
INSTANTIATE_TEST_SUITE_P(
    EventsConfigUpdate, CommandOutput,
    ::testing::Values(OutputCase{{"events-config-update", "--types", "management,data"},
                                 "...\n" + KeyValueTable({{"ok", "true"}})},
                      OutputCase{{"events-config-update", "--types", "management", "-q"},
                                 KeyValueTable({{"ok", "true"}})},
                      OutputCase{{"events-config-update", "--types", "management", "--types",
                                  "data", "--output", "json"},
                                 "{\n  \"ok\": true\n}\n"},
                      OutputCase{
                          {"events-config-update", "--types", "management", "--output", "yaml"},
                          "ok: true\n\n"},
                      OutputCase{{"events-config-update", "--types", "management", "-j", "ok"},
                                 "...\n" + ColumnTable("ok", {"true"})}));

// The emulator is started with 7,3,2 for reads, writes and queries, but the output lists them by
// name: query 2, read 7, write 3. The default query selects the inner throughput object, so a
// query of the user's has to name that level itself, as throughput.read does.
INSTANTIATE_TEST_SUITE_P(
    Throughput, CommandOutput,
    ::testing::Values(
        OutputCase{{"throughput"},
                   "...\n" + KeyValueTable({{"query", "2"}, {"read", "7"}, {"write", "3"}})},
        OutputCase{{"throughput", "-q"},
                   KeyValueTable({{"query", "2"}, {"read", "7"}, {"write", "3"}})},
        OutputCase{{"throughput", "--output", "json"},
                   "{\n  \"query\": 2,\n  \"read\": 7,\n  \"write\": 3\n}\n"},
        OutputCase{{"throughput", "--output", "yaml"}, "query: 2\nread: 7\nwrite: 3\n\n"},
        OutputCase{{"throughput", "-j", "throughput.read"}, "...\n" + ColumnTable("read", {"7"})},
        // The user's query is applied to the whole answer, not below the default query.
        OutputCase{{"throughput", "-j", "read"}, "...\nNothing to show.\n"}));

// The two runs are separate processes, so the second has to ask the service again. Its 3 blocks
// are the new target, printed with query 15, read 300 and write 150.
TEST_F(ServiceCommands, CapacityFollowsAnUpdatedTarget) {
  ProcessResult r = Run({"capacity-update", "--blocks", "3", "-q"});
  // Fatal, so that a failed update is reported as such and not as a wrong capacity further down.
  ASSERT_EQ(r.exit_status, 0) << Describe(r);
  r = Run({"capacity", "--output", "json"});
  EXPECT_TRUE(Printed(r, CapacityJson(3)));
}

// Both values of the repeated flag must be kept, in the order given, and the table then has one
// row for each.
TEST_F(ServiceCommands, EventsConfigShowsTheUpdatedTypes) {
  ProcessResult r = Run({"events-config-update", "--types", "management", "--types", "data"});
  ASSERT_EQ(r.exit_status, 0) << Describe(r);
  r = Run({"events-config"});
  EXPECT_TRUE(Printed(r, "...\n" + ColumnTable("types", {"management", "data"})));
}

// Quiet mode changes only what is printed; the requests are still sent. The status checks are
// fatal because a failed command would make the log below hard to read.
TEST_F(ServiceCommands, EachCommandSendsOneRequest) {
  ASSERT_EQ(Run({"capacity", "-q"}).exit_status, 0);
  ASSERT_EQ(Run({"capacity-update", "--blocks", "2", "-q"}).exit_status, 0);
  ASSERT_EQ(Run({"events-config", "-q"}).exit_status, 0);
  ASSERT_EQ(Run({"events-config-update", "--types", "management", "-q"}).exit_status, 0);
  ASSERT_EQ(Run({"throughput", "-q"}).exit_status, 0);
  // The log is compared whole and in order, so a retry or an extra read before an update would
  // fail the test. Reading and updating share a path and differ in the method: PUT for the
  // capacity, POST for the event types.
  EXPECT_EQ(
      emulator_.RequestLog(),
      (std::vector<std::string>{
          "GET /_api/v2/user/capacity/throughput 200", "PUT /_api/v2/user/capacity/throughput 200",
          "GET /_api/v2/user/trevalon/events 200", "POST /_api/v2/user/trevalon/events 200",
          "GET /_api/v2/user/current/throughput 200"}));
}

// The bracket in current[ is never closed, so the query cannot compile. Both formats must end with
// status 1 and the same error layout: FAILED, the heading, the evaluator's text and an empty line.
TEST_F(ServiceCommands, MalformedQueryIsACompileErrorBeforeAnyOutput) {
  for (std::string format : {"table", "json"}) {
    SCOPED_TRACE(format);
    ProcessResult r = Run({"capacity", "-j", "current[", "--output", format});
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    // Only the progress line of table output comes before the failure.
    EXPECT_EQ(r.out, format == "table" ? "...\n" : "");
    const std::string heading = "FAILED\nError compiling the JmesPath query:\n";
    // Only the fixed heading is compared literally; the evaluator's own wording after it may
    // change.
    EXPECT_EQ(r.err.substr(0, heading.size()), heading) << r.err;
    // The error output ends in two newlines, so a size of exactly heading.size() + 2 would mean
    // that nothing stands between the heading and the end. One character more is enough to pass.
    EXPECT_GT(r.err.size(), heading.size() + 2) << "the evaluator's error text is missing";
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
  }
}

// Quiet mode drops the progress line, the FAILED line and the empty line at the end, so here the
// error output starts with the heading itself.
TEST_F(ServiceCommands, MalformedQueryInQuietModeKeepsOnlyTheMessage) {
  ProcessResult r = Run({"capacity", "-qj", "current["});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  const std::string heading = "Error compiling the JmesPath query:\n";
  EXPECT_EQ(r.err.substr(0, heading.size()), heading) << r.err;
  // A single closing newline is allowed; only the empty line that normal mode adds must be gone.
  EXPECT_NE(r.err.substr(r.err.size() - 2), "\n\n") << r.err;
}

// A query that does not compile stops an update before its request: the service sees nothing and
// keeps its state.
TEST_F(ServiceCommands, MalformedQueryLeavesTheServiceUnchanged) {
  // The update carries the broken query; read is the command run after it, and read_out is what
  // that command must print if nothing has changed.
  struct Row {
    std::vector<std::string> update;
    std::vector<std::string> read;
    std::string read_out;
  };
  // The updates ask for values other than the starting ones, 9 blocks against 1 and data beside
  // management. A request that got through would therefore also show in the output of the read.
  const Row rows[] = {
      {{"capacity-update", "--blocks", "9", "-j", "x["},
       {"capacity", "-j", "target.throughput.blocks", "-q"},
       ColumnTable("blocks", {"1"})},
      {{"events-config-update", "--types", "management,data", "-j", "x["},
       {"events-config", "-q"},
       ColumnTable("types", {"management"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.update[0]);
    // Taken anew for each row, because the read that ends a row adds an entry of its own: the
    // count is 0 for the first row and 1 for the second.
    const size_t logged = emulator_.RequestLog().size();
    ProcessResult r = Run(row.update);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    const std::string heading = "FAILED\nError compiling the JmesPath query:\n";
    EXPECT_EQ(r.err.substr(0, heading.size()), heading) << r.err;
    // Must come before the read below, which itself adds to the log.
    EXPECT_EQ(emulator_.RequestLog().size(), logged);
    EXPECT_TRUE(Printed(Run(row.read), row.read_out));
  }
}

// The requests themselves, as a loopback server records them.
class CommandRequests : public ::testing::Test {
 protected:
  // Works like the Run of ServiceCommands, but against a server that gives queued answers. The -q
  // goes last, so args must not end in a flag that still waits for its value, nor contain --,
  // after which -q would be a positional word and be ignored.
  ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> full = {"classic"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("-q");
    return RunPlugin(home_, full,
                     {{"PELORIN_URL", service_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  }

  // With exceptions turned off, a body that is not JSON gives a discarded value. That equals no
  // expected body, so the test fails in the comparison and does not end in a parse exception.
  static nlohmann::json Body(const RecordedRequest& request) {
    return nlohmann::json::parse(Unpacked(request.body), nullptr, false);
  }

  HostHome home_;
  TestServer service_;
};

// The args are given without classic, and answer is the body the server returns with status 200.
// The other fields describe the request that the command must send.
struct RequestCase {
  std::vector<std::string> args;
  std::string answer;
  std::string method;
  std::string path;
  std::string operation_id;
  std::string body;  // the JSON body, empty when none
};

class SentRequests : public CommandRequests, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SentRequests, CarryTheOperationHeadersAndBody) {
  const RequestCase& c = GetParam();
  // Queued before the run, because Run returns only when the plug-in process has ended, and that
  // process needs its answer before then.
  service_.Enqueue(CannedResponse::Json(200, c.answer));
  ProcessResult r = Run(c.args);
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  // Fatal, since last() below needs a recorded request. Asking for exactly one also rules out a
  // retry.
  ASSERT_EQ(service_.request_count(), 1u);
  RecordedRequest req = service_.last();
  EXPECT_EQ(req.method, c.method);
  EXPECT_EQ(req.target, c.path);
  EXPECT_EQ(req.Header("Accept").value_or(""), "application/json");
  // Only the operation id differs between rows. For capacity the value ends in
  // operation_id=GetCapacityThroughputInformation.
  EXPECT_EQ(req.Header("X-Halcyr-SDK-Analytics").value_or(""),
            "service_name=pelorin;service_version=V1;operation_id=" + c.operation_id);
  // A missing header becomes an empty text, which then fails the size check and the comparison in
  // the ordinary way.
  std::string agent = req.Header("X-Original-User-Agent").value_or("");
  const std::string tail = "pelorin-halcyr-cli-plugin/0.0.3";
  EXPECT_GE(agent.size(), tail.size());
  // The tail has 31 characters. An agent of 50 is compared from position 19 on; one of 10 is
  // compared whole, because min brings the start to 10 - 10 = 0 where a plain subtraction would
  // wrap around.
  EXPECT_EQ(agent.substr(agent.size() - std::min(agent.size(), tail.size())), tail) << agent;
  // Counted as well, because the single value read above might not reveal a header that was sent
  // twice.
  EXPECT_EQ(req.HeaderCount("X-Original-User-Agent"), 1u);
  // Run chooses noAuth, so the request must carry no credentials at all.
  EXPECT_FALSE(req.Header("Authorization").has_value());
  // The three reading commands have no body. The update with an empty list belongs in the other
  // branch, since its expected text {"types":[]} is not empty.
  if (c.body.empty()) {
    EXPECT_EQ(req.body, "");
  } else {
    EXPECT_EQ(req.Header("Content-Type").value_or(""), "application/json");
    // Compared as parsed JSON, so spacing and key order do not matter, while the order within a
    // list does. A mismatch prints the unpacked text.
    EXPECT_EQ(Body(req), nlohmann::json::parse(c.body)) << Unpacked(req.body);
  }
}

// Shared by both capacity commands. It holds current but no target, which is enough here:
// SentRequests checks the exit status and the request, not the table printed from the answer.
const char kCapacityAnswer[] =
    R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}}})";

// The comma form and the repeated form of --types must give the same list, ["management","data"].
// An empty list is not the same as a missing field: {"types":[]} and {} do not compare equal, so
// the row with the empty value would catch a field that was dropped.
INSTANTIATE_TEST_SUITE_P(
    FiveOperations, SentRequests,
    ::testing::Values(RequestCase{{"capacity"},
                                  kCapacityAnswer,
                                  "GET",
                                  "/_api/v2/user/capacity/throughput",
                                  "GetCapacityThroughputInformation",
                                  ""},
                      RequestCase{{"capacity-update", "--blocks", "15"},
                                  kCapacityAnswer,
                                  "PUT",
                                  "/_api/v2/user/capacity/throughput",
                                  "PutCapacityThroughputConfiguration",
                                  R"({"blocks":15})"},
                      // A flag set to zero is still sent.
                      RequestCase{{"capacity-update", "--blocks", "0"},
                                  kCapacityAnswer,
                                  "PUT",
                                  "/_api/v2/user/capacity/throughput",
                                  "PutCapacityThroughputConfiguration",
                                  R"({"blocks":0})"},
                      RequestCase{{"events-config"},
                                  R"({"types":["management"]})",
                                  "GET",
                                  "/_api/v2/user/trevalon/events",
                                  "GetTrevalonEvents",
                                  ""},
                      RequestCase{{"events-config-update", "--types", "management,data"},
                                  R"({"ok":true})",
                                  "POST",
                                  "/_api/v2/user/trevalon/events",
                                  "PostTrevalonEvents",
                                  R"({"types":["management","data"]})"},
                      RequestCase{
                          {"events-config-update", "--types", "management", "--types", "data"},
                          R"({"ok":true})",
                          "POST",
                          "/_api/v2/user/trevalon/events",
                          "PostTrevalonEvents",
                          R"({"types":["management","data"]})"},
                      // A quoted value may hold a comma.
                      RequestCase{{"events-config-update", "--types", R"("a,b",c)"},
                                  R"({"ok":true})",
                                  "POST",
                                  "/_api/v2/user/trevalon/events",
                                  "PostTrevalonEvents",
                                  R"({"types":["a,b","c"]})"},
                      // An empty value gives an empty list, which is still sent.
                      RequestCase{{"events-config-update", "--types", ""},
                                  R"({"ok":true})",
                                  "POST",
                                  "/_api/v2/user/trevalon/events",
                                  "PostTrevalonEvents",
                                  R"({"types":[]})"},
                      RequestCase{{"throughput"},
                                  R"({"throughput":{"query":0,"read":0,"write":0}})",
                                  "GET",
                                  "/_api/v2/user/current/throughput",
                                  "GetCurrentThroughputInformation",
                                  ""}));

}  // namespace
}  // namespace test_support::e2e
