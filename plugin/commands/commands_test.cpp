/*
 * Runs whole command lines in-process and checks what a user would see: standard output, standard
 * error and exit status, plus the HTTP request that a local test server recorded. The fixture's
 * Run captures the streams, turns a process exit into an exception and builds a fresh tree for
 * each command line. Tests that need a service start a server, queue one answer and point the
 * environment at it before calling Run. The last four tests skip the fixture and call the helpers
 * of the command tree directly.
 */
#include "plugin/commands/commands.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/logger.h"
#include "host-kit/quenlo/terminal/color.h"
#include "host-kit/quenlo/terminal/ui.h"
#include "platform/io/reader.h"
#include "platform/process/exit.h"
#include "testing/fake_plugin_context.h"
#include "testing/gunzip.h"
#include "testing/help_texts.h"
#include "testing/service_env.h"
#include "testing/test_server.h"

namespace plugin::commands {
namespace {

using platform::error::Error;
using test_support::Unpacked;
namespace terminal = host_kit::quenlo::terminal;

// Thrown in place of ending the process, to carry the exit status back to Run. It doesn't derive
// from std::exception, so a handler for that type on the way up lets it pass.
struct ExitCalled {
  int status;
};

struct Outcome {
  std::string out;
  std::string err;
  // Stays 0 when Execute returns normally, since only a caught ExitCalled changes it.
  int status = 0;
};

// Runs command lines in-process over a fresh tree, with standard output and standard error
// captured, the process exit replaced, an empty working and home folder and no service settings
// but those a test sets.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { terminal::InitColorSupport(); }
  // The logger is installed through a free function and would outlast the test, so each test ends
  // by putting one without output streams in its place.
  void TearDown() override { core::SetLogger(core::NewLogger(core::LevelError, nullptr, nullptr)); }

  // Redirects both streams, swaps the exit function, rebuilds the tree and executes the arguments.
  // Repeated calls within one test start clean, because no flag value of an earlier run survives
  // in the new tree.
  Outcome Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    // rdbuf returns the previous buffer, which must be put back before the local string streams
    // are destroyed; otherwise std::cout would keep pointing at a dead buffer.
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    Outcome outcome;
    {
      // The replacement must not return, because code after an exit call doesn't expect to go on;
      // throwing unwinds to the catch below. The enclosing block limits the replacement to this
      // one run.
      platform::process::ScopedExitFunction exit([](int status) { throw ExitCalled{status}; });
      // The interface gets empty input, so a command that tried to read an answer would find the
      // end of input instead of waiting.
      InitWithUI(terminal::NewUI(platform::io::FromString(""), std::cout, std::cerr));
      try {
        Execute(context_, args);
      } catch (const ExitCalled& e) {
        outcome.status = e.status;
      }
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // Choosing noAuth lets a command reach the server without any credential, so tests of requests
  // and output need no login.
  void UseServer(const std::string& url) {
    env_.Set("PELORIN_URL", url);
    env_.Set("PELORIN_AUTH_TYPE", "noAuth");
  }

  test_support::IsolatedServiceEnv isolated_;
  // Refers into isolated_, which therefore has to be declared first: members are initialised in
  // the order of their declaration.
  test_support::ScopedEnv& env_ = isolated_.env();
  test_support::FakePluginContext context_;
};

using test_support::kGroupUsage;
using test_support::kRootUsage;
// Stands above the usage texts that append it, because these strings are initialised from top to
// bottom within the file.
const std::string kGlobalOptions = test_support::kServiceGlobalOptions;

// Has no aliases, examples or options heading, because UsageText leaves out a section with nothing
// to show. The options a command inherits come last, under their own heading.
const std::string kCapacityUsage = std::string(
                                       "NAME:\n"
                                       "  capacity - View the amount of provisioned throughput "
                                       "capacity that is allocated to an Zoltri Pelorin instance "
                                       "and what is the target provisioned throughput capacity.\n"
                                       "\n"
                                       "USAGE:\n"
                                       "  halcyr pelorin classic capacity\n"
                                       "\n") +
                                   kGlobalOptions;

// The command's own flag appears under its options heading, apart from the inherited ones in
// kGlobalOptions.
const std::string kCapacityUpdateUsage =
    std::string(
        "NAME:\n"
        "  capacity-update - Sets the target provisioned throughput capacity for an Zoltri "
        "Pelorin instance. When target capacity is changed, the current capacity asynchronously "
        "changes to meet the target capacity.\n"
        "\n"
        "USAGE:\n"
        "  halcyr pelorin classic capacity-update --blocks BLOCKS\n"
        "\n"
        "EXAMPLES:\n"
        "  halcyr pelorin classic capacity-update --blocks 15\n"
        "\n"
        "OPTIONS:\n"
        "      --blocks int   A number of blocks of throughput units. A block consists of 100 "
        "reads/sec, 50 writes/sec, and 5 global queries/sec of provisioned throughput "
        "capacity.\n"
        "\n") +
    kGlobalOptions;

// The examples give a list either with commas or by repeating the flag; the request table further
// down checks that both spellings send the same body.
const std::string kEventsConfigUpdateUsage =
    std::string(
        "NAME:\n"
        "  events-config-update - Configure event types that are being sent to Halcyr Trevalon "
        "for the Zoltri Pelorin instance.\n"
        "\n"
        "USAGE:\n"
        "  halcyr pelorin classic events-config-update --types TYPES\n"
        "\n"
        "EXAMPLES:\n"
        "  halcyr pelorin classic events-config-update --types management\n"
        "  halcyr pelorin classic events-config-update --types management,data\n"
        "  halcyr pelorin classic events-config-update --types management --types data\n"
        "\n"
        "OPTIONS:\n"
        "      --types strings   An array of event types that are being sent to Halcyr Trevalon "
        "for the Zoltri Pelorin instance. Allowable values: management, data. \"management\" is "
        "a required element of this array.\n"
        "\n") +
    kGlobalOptions;

TEST_F(CommandLineTest, HelpTexts) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // Covers the different ways to reach help: no arguments, the flag in both spellings, the help
  // sub-command, and a group called without a sub-command. The row with classic and c passes
  // because the last word is the group's own alias, which NewHelpFunc accepts as known.
  const Row rows[] = {
      {{}, kRootUsage},
      {{"--help"}, kRootUsage},
      {{"help"}, kRootUsage},
      {{"classic"}, kGroupUsage},
      {{"c"}, kGroupUsage},
      {{"classic", "c"}, kGroupUsage},
      {{"help", "classic"}, kGroupUsage},
      {{"classic", "-h"}, kGroupUsage},
      {{"classic", "capacity", "--help"}, kCapacityUsage},
      {{"c", "capacity-update", "-h"}, kCapacityUpdateUsage},
      {{"classic", "events-config-update", "--help"}, kEventsConfigUpdateUsage},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const auto& a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome o = Run(row.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, row.out);
    // Help that was asked for goes to standard output alone; usage printed because of a mistake
    // goes to standard error, as the parser error test shows.
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(CommandLineTest, Version) {
  for (const std::string flag : {"--version", "-v"}) {
    Outcome o = Run({flag});
    EXPECT_EQ(o.status, 0);
    // Pins the full version number, so a version change has to be made here and in the user agent
    // checked further down.
    EXPECT_EQ(o.out, "halcyr pelorin version 0.0.3\n");
  }
}

// An unknown word below a group reaches the help function, which can't signal a failure, so the
// status is 0 although FAILED is printed. The report goes to standard error and the suggestions to
// standard output.
TEST_F(CommandLineTest, UnknownSubCommandIsReportedWithSuggestions) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
    std::string out;
  };
  // Both "cap" and "CAPACITY" lead to this list, so suggestions ignore case even though commands
  // themselves are matched exactly. With "zzz" nothing is similar, and the heading is left out as
  // well.
  const std::string similar = "Similar commands:\n\tcapacity, capacity-update\n\n";
  const Row rows[] = {
      {{"classic", "cap"},
       "FAILED\n'cap' is not a registered command. See 'halcyr pelorin classic help'.\n\n",
       similar},
      {{"classic", "CAPACITY"},
       "FAILED\n'CAPACITY' is not a registered command. See 'halcyr pelorin classic help'.\n\n",
       similar},
      {{"classic", "Events"},
       "FAILED\n'Events' is not a registered command. See 'halcyr pelorin classic help'.\n\n",
       "Similar commands:\n\tevents-config, events-config-update\n\n"},
      {{"classic", "zzz"},
       "FAILED\n'zzz' is not a registered command. See 'halcyr pelorin classic help'.\n\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    Outcome o = Run(row.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, row.err);
    EXPECT_EQ(o.out, row.out);
  }
}

TEST_F(CommandLineTest, ParserErrorsGiveUsageThenTheReport) {
  struct Row {
    std::vector<std::string> args;
    std::string usage;
    std::string text;
  };
  // In "-qx" the q is a known flag, so the message names only x but repeats the whole group of
  // letters. The last row matches no form in translateParserError and shows that such a text
  // passes through unchanged.
  const Row rows[] = {
      {{"classic", "capacity", "--bogus"}, kCapacityUsage, "unknown flag: --bogus"},
      {{"classic", "capacity", "-x"}, kCapacityUsage, "unknown shorthand flag: 'x' in -x"},
      {{"classic", "capacity", "-qx"}, kCapacityUsage, "unknown shorthand flag: 'x' in -qx"},
      {{"classic", "capacity", "-j"}, kCapacityUsage, "flag needs an argument: 'j' in -j"},
      {{"classic", "capacity", "--output"}, kCapacityUsage, "flag needs an argument: --output"},
      {{"classic", "capacity-update"}, kCapacityUpdateUsage, "required flag(s) \"blocks\" not set"},
      {{"classic", "capacity-update", "--blocks", "ten"},
       kCapacityUpdateUsage,
       "invalid argument \"ten\" for \"--blocks\" flag: parsing \"ten\": invalid syntax"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Outcome o = Run(row.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The usage comes first, then a blank line and the report, all on standard error, so that
    // standard output stays empty for scripts that read it.
    EXPECT_EQ(o.err, row.usage + "\nFAILED\nError executing command:\n" + row.text + "\n\n");
  }
}

// Directly under the root the parser itself rejects the word, so unlike below classic the run
// fails with status 1, with no usage and no suggestions.
TEST_F(CommandLineTest, UnknownWordUnderTheRootIsReportedAsTheParserWroteIt) {
  Outcome o = Run({"bogus"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "FAILED\nError executing command:\nunknown command \"bogus\" for \"pelorin\"\n\n");
}

// The missing flag stops the command before its own code runs, yet -q already counts: the FAILED
// line and the closing blank line are gone, while the usage is still printed.
TEST_F(CommandLineTest, QuietModeIsInForceWhenARequiredFlagIsMissing) {
  Outcome o = Run({"classic", "events-config-update", "-q"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, kEventsConfigUpdateUsage +
                       "\nError executing command:\nrequired flag(s) \"types\" not set\n");
}

// With no settings and no login, the command has to stop at authentication, so no server is
// started.
TEST_F(CommandLineTest, NoCredentials) {
  Outcome o = Run({"classic", "capacity"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "FAILED\nCould not authenticate the plugin.\nYou must either log in with 'halcyr "
            "login', export credentials as environment variables, or store them in a credentials "
            "file.\nFor more information, see the plug-in's documentation on defining "
            "configuration properties.\nError:\nNo credentials provided.\n\n");
}

// The two halves use different numbers, 5 and 6 blocks, so the printed result shows which half a
// query picked.
const char kCapacityAnswer[] =
    R"({"current":{"throughput":{"blocks":5,"query":25,"read":100,"write":50}},)"
    R"("target":{"throughput":{"blocks":6,"query":30,"read":120,"write":60}}})";

// Each row gives a command line, the server's answer, the request that must arrive and the exact
// output. Without -j a default query applies: capacity prints the current throughput,
// capacity-update the target one.
TEST_F(CommandLineTest, CommandsSendTheirRequestAndPrintTheDefaultQuery) {
  struct Row {
    std::vector<std::string> args;
    std::string answer;
    std::string method;
    std::string path;
    std::string body;
    std::string out;
  };
  // Several rows hold edge cases. "0x2" is read as hexadecimal and sent as 2, and 0 blocks is sent
  // as a real value, not taken for a missing flag. An empty --types sends an empty list, not a
  // list with one empty text. Extra words after a command are ignored, and the output format is
  // accepted in capitals. The "..." line appears only with table output and disappears under -q.
  const Row rows[] = {
      {{"classic", "capacity"},
       kCapacityAnswer,
       "GET",
       "/_api/v2/user/capacity/throughput",
       "",
       "...\n            \nblocks   5   \nquery    25   \nread     100   \nwrite    50   \n"},
      {{"classic", "capacity", "--output", "json"},
       kCapacityAnswer,
       "GET",
       "/_api/v2/user/capacity/throughput",
       "",
       "{\n  \"blocks\": 5,\n  \"query\": 25,\n  \"read\": 100,\n  \"write\": 50\n}\n"},
      {{"classic", "capacity", "-j", "target", "--output", "JSON"},
       kCapacityAnswer,
       "GET",
       "/_api/v2/user/capacity/throughput",
       "",
       "{\n  \"throughput\": {\n    \"blocks\": 6,\n    \"query\": 30,\n    \"read\": 120,\n"
       "    \"write\": 60\n  }\n}\n"},
      {{"c", "capacity-update", "--blocks", "0x2", "-q"},
       kCapacityAnswer,
       "PUT",
       "/_api/v2/user/capacity/throughput",
       "{\"blocks\":2}\n",
       "            \nblocks   6   \nquery    30   \nread     120   \nwrite    60   \n"},
      {{"classic", "capacity-update", "--blocks", "0", "--output", "yaml"},
       kCapacityAnswer,
       "PUT",
       "/_api/v2/user/capacity/throughput",
       "{\"blocks\":0}\n",
       "blocks: 6\nquery: 30\nread: 120\nwrite: 60\n\n"},
      {{"classic", "events-config", "--output", "yaml"},
       R"({"types":["management","data"]})",
       "GET",
       "/_api/v2/user/trevalon/events",
       "",
       "- management\n- data\n\n"},
      {{"classic", "events-config"},
       R"({"types":["management","data"]})",
       "GET",
       "/_api/v2/user/trevalon/events",
       "",
       "...\ntypes   \nmanagement   \ndata   \n"},
      {{"classic", "events-config-update", "--types", "management,data"},
       R"({"ok":true})",
       "POST",
       "/_api/v2/user/trevalon/events",
       "{\"types\":[\"management\",\"data\"]}\n",
       "...\n        \nok   true   \n"},
      {{"classic", "events-config-update", "--types", "management", "--types", "data", "--output",
        "json"},
       R"({"ok":true})",
       "POST",
       "/_api/v2/user/trevalon/events",
       "{\"types\":[\"management\",\"data\"]}\n",
       "{\n  \"ok\": true\n}\n"},
      {{"classic", "events-config-update", "--types", "", "-q"},
       R"({"ok":true})",
       "POST",
       "/_api/v2/user/trevalon/events",
       "{\"types\":[]}\n",
       "        \nok   true   \n"},
      {{"classic", "throughput", "extra", "words"},
       R"({"throughput":{"query":1,"read":2,"write":3}})",
       "GET",
       "/_api/v2/user/current/throughput",
       "",
       "...\n           \nquery   1   \nread    2   \nwrite   3   \n"},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const auto& a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    // A new server for each row makes the request count below belong to that row alone.
    test_support::TestServer server;
    server.Enqueue(test_support::CannedResponse::Json(200, row.answer));
    UseServer(server.url());
    Outcome o = Run(row.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, row.out);
    EXPECT_EQ(o.err, "");
    // Stops here unless exactly one request came in, because last() is only meaningful once a
    // request was recorded.
    ASSERT_EQ(server.request_count(), 1u);
    test_support::RecordedRequest r = server.last();
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.path, row.path);
    // The recorded body goes through Unpacked first, so the table can hold plain JSON, including
    // the newline that ends each body.
    EXPECT_EQ(Unpacked(r.body), row.body);
    // The user agent carries the same version number as the version text.
    EXPECT_EQ(r.Header("X-Original-User-Agent"),
              "halcyr.io/plugins/pelorin-halcyr-cli-plugin/0.0.3");
  }
}

// The query and --output json apply only to successful answers. The body of an error answer is
// shown whole, as a table, on standard error.
TEST_F(CommandLineTest, ErrorAnswerBodyIsATableOnStandardError) {
  test_support::TestServer server;
  server.Enqueue(test_support::CannedResponse::Json(
      400, R"({"error":"bad_request","reason":"Invalid event type."})"));
  UseServer(server.url());
  Outcome o =
      Run({"classic", "events-config-update", "--types", "bogus", "--output", "json", "-j", "ok"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "FAILED\n\n\n"
            "            \n"
            "error    bad_request   \n"
            "reason   Invalid event type.   \n");
}

// A query that does not compile ends the command before its request: an update that would be
// reported as failed never takes effect.
TEST_F(CommandLineTest, AQueryThatDoesNotCompileStopsTheCommandBeforeItsRequest) {
  // The report of the query x[, as the output step gives it.
  const std::string report =
      "Error compiling the JmesPath query:\nsyntax error at column 3: expected an index, a slice "
      "or '*' after '[', found the end of the query\nx[\n  ^\n";
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // Table output has already printed its "..." line when the query is checked, while JSON output
  // and -q leave standard output empty. In "-qj" the two short flags share one dash, and j takes
  // the next word as its value.
  const Row rows[] = {
      {{"classic", "capacity-update", "--blocks", "9", "-j", "x["},
       "...\n",
       "FAILED\n" + report + "\n"},
      {{"classic", "events-config-update", "--types", "management,data", "-j", "x["},
       "...\n",
       "FAILED\n" + report + "\n"},
      {{"classic", "capacity", "--jmes-query", "x[", "--output", "json"},
       "",
       "FAILED\n" + report + "\n"},
      {{"classic", "throughput", "-qj", "x["}, "", report},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const auto& a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    test_support::TestServer server;
    // A good answer is queued although none should be fetched: if a request did go out it would
    // succeed, and the count below would expose it.
    server.Enqueue(test_support::CannedResponse::Json(200, R"({"ok":true})"));
    UseServer(server.url());
    Outcome o = Run(row.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, row.out);
    EXPECT_EQ(o.err, row.err);
    EXPECT_EQ(server.request_count(), 0u);
  }
}

TEST_F(CommandLineTest, ConnectionRefused) {
  // The port is taken from a server that is destroyed at the end of the block, so a connection to
  // it finds nobody listening.
  int port;
  {
    test_support::TestServer server;
    port = server.port();
  }
  UseServer("http://127.0.0.1:" + std::to_string(port));
  Outcome o = Run({"classic", "capacity", "--output", "json"});
  EXPECT_EQ(o.status, 1);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message, the details of the failure, open.
  EXPECT_EQ(o.err.rfind("FAILED\nError processing the response received, most likely an error "
                        "response:\n",
                        0),
            0u)
      << o.err;
}

TEST_F(CommandLineTest, HostTokenIsNotSentOverPlainHttpToAnotherMachine) {
  context_.loggedIn = true;
  context_.iamToken = "Bearer eyJhbGciOiJub25lIn0.eyJleHAiOjk5OTk5OTk5OTl9.sig";  // expires in 2286
  // Set directly instead of through UseServer, which would choose noAuth and leave the host's
  // token unused. Plain http to a name that isn't a loopback address must be refused before
  // anything is sent.
  env_.Set("PELORIN_URL", "http://db.example.test");
  Outcome o = Run({"classic", "capacity"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "FAILED\nCould not configure the plugin:\na request that carries a credential of the "
            "platform is sent only over https, or over http to a loopback address (127.0.0.0/8, "
            "::1, localhost); the service URL http://db.example.test is neither.\n\n");
}

// The counterpart of the refusal above: over loopback the same kind of token goes out on plain
// http. The host's value already begins with "Bearer ", and the header must carry that word once,
// not twice.
TEST_F(CommandLineTest, HostTokenOverLoopback) {
  test_support::TestServer server;
  server.Enqueue(test_support::CannedResponse::Json(200, R"({"types":["management"]})"));
  context_.loggedIn = true;
  const std::string token = "eyJhbGciOiJub25lIn0.eyJleHAiOjk5OTk5OTk5OTl9.sig";
  context_.iamToken = "Bearer " + token;
  env_.Set("PELORIN_URL", server.url());
  Outcome o = Run({"classic", "events-config", "--output", "json"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[\n  \"management\"\n]\n");
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer " + token);
}

TEST(TranslateParserErrorTest, TheFourForms) {
  struct Row {
    std::string in;
    std::string out;
  };
  // The English texts equal the parser's own, so output that matches the input shows that no value
  // was lost on the way. In "'j' in -qj" the whole rest is one value, because that form's template
  // has a single slot. "Unknown flag" with a capital matches no prefix and takes the fallback.
  const Row rows[] = {
      {"required flag(s) \"blocks\" not set", "required flag(s) \"blocks\" not set"},
      {"required flag(s) \"a\", \"b\" not set", "required flag(s) \"a\", \"b\" not set"},
      {"flag needs an argument: --output", "flag needs an argument: --output"},
      {"flag needs an argument: 'j' in -qj", "flag needs an argument: 'j' in -qj"},
      {"unknown shorthand flag: 'x' in -xq", "unknown shorthand flag: 'x' in -xq"},
      {"unknown flag: --bogus", "unknown flag: --bogus"},
      {"unknown command \"x\" for \"pelorin\"", "unknown command \"x\" for \"pelorin\""},
      {"Unknown flag: --bogus", "Unknown flag: --bogus"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    Error out = translateParserError(Error(row.in));
    EXPECT_TRUE(static_cast<bool>(out));
    EXPECT_EQ(out.Message(), row.out);
  }
  // Having no error must stay no error, since Execute passes the result on without checking it
  // first.
  EXPECT_FALSE(static_cast<bool>(translateParserError(Error())));
}

TEST(ExtractTest, ValuesInOrder) {
  struct Row {
    std::string tmpl;
    std::string message;
    std::vector<std::string> values;
  };
  // Values keep their quotes, and "a", "b" comes back as one value because the template has a
  // single slot there. A slot with nothing in it gives no value at all, not an empty one.
  const Row rows[] = {
      {"unknown shorthand flag: {} in {}", "unknown shorthand flag: 'x' in -xq", {"'x'", "-xq"}},
      {"required flag(s) {} not set", "required flag(s) \"a\", \"b\" not set", {"\"a\", \"b\""}},
      {"unknown flag: {}", "unknown flag: --bogus", {"--bogus"}},
      {"unknown flag: {}", "unknown flag: ", {}},
      {"{}", "anything", {"anything"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(extract(row.tmpl, row.message), row.values);
  }
  EXPECT_EQ(removeEmptyElements({"", "a", "", "b", ""}), (std::vector<std::string>{"a", "b"}));
}

TEST(CommandWordsTest, NamespaceAndHelpWords) {
  // These tests don't use the fixture, so they build the tree themselves and don't depend on which
  // test ran before.
  InitWithUI(terminal::NewUI(platform::io::FromString(""), std::cout, std::cerr));
  platform::cli::Command& root = RootCommand();
  std::vector<platform::cli::Command*> subs = root.Commands();
  // The group and the help sub-command. The check has to stop the test on failure, because subs[0]
  // is used next.
  ASSERT_EQ(subs.size(), 2u);
  platform::cli::Command& group = *subs[0];
  EXPECT_TRUE(isNamespaceCommand("classic", group));
  EXPECT_TRUE(isNamespaceCommand("c", group));
  EXPECT_FALSE(isNamespaceCommand("Classic", group));
  EXPECT_EQ(getFullNamespace(group), "pelorin classic");
  EXPECT_EQ(getFullNamespace(root), "pelorin");
  for (const char* w : {"help", "-h", "--help"}) EXPECT_TRUE(isHelpCommandOrFlag(w));
  // The comparison is exact, so other capitals or a single dash before the full word don't count
  // as asking for help.
  for (const char* w : {"HELP", "-help", "h"}) EXPECT_FALSE(isHelpCommandOrFlag(w));
  EXPECT_EQ(getNameAndAliasPadding(root.Commands()), 12u);
  // The longest entry, events-config-update, has 20 characters, and 2 are added as a gap.
  EXPECT_EQ(getNameAndAliasPadding(group.Commands()), 22u);
}

TEST(GetCommandsTest, MetadataCommandList) {
  InitWithUI(terminal::NewUI(platform::io::FromString(""), std::cout, std::cerr));
  std::vector<host_kit::plugin::Command> commands = GetCommands();
  // The group, the help sub-command and the version entry that GetCommands appends.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].Namespace, "pelorin");
  EXPECT_EQ(commands[0].Name, "classic");
  EXPECT_EQ(commands[0].Aliases, (std::vector<std::string>{"c"}));
  EXPECT_EQ(commands[0].Description, "Manage Pelorin.");
  EXPECT_EQ(commands[0].Usage, "classic [command] [options]");
  EXPECT_FALSE(commands[0].Hidden);
  EXPECT_EQ(commands[1].Name, "help");
  // Tells an unset list from an empty one: a command without aliases must leave the field out.
  EXPECT_FALSE(commands[1].Aliases.has_value());
  EXPECT_EQ(commands[1].Description, "Show help");
  EXPECT_EQ(commands[1].Usage, "help [command]");
  EXPECT_TRUE(commands[1].Hidden);
  EXPECT_EQ(commands[2].Name, "--version");
  EXPECT_EQ(commands[2].Aliases, (std::vector<std::string>{"-v"}));
  // GetCommands sets no description for the version entry, so the field keeps its empty default.
  EXPECT_EQ(commands[2].Description, "");
  EXPECT_TRUE(commands[2].Hidden);
  // Nothing in GetCommands or getPluginCommand fills these two fields, so they must keep their
  // defaults in every entry.
  for (const auto& c : commands) {
    EXPECT_FALSE(c.Flags.has_value());
    EXPECT_EQ(c.Alias, "");
  }
}

}  // namespace
}  // namespace plugin::commands
