// The plug-in as the host starts it for its metadata, for help, usage and version texts, and
// for command lines that the parser refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/help_texts.h"

namespace test_support::e2e {
namespace {

// The adjacent raw literals join into one string with no line break between the pieces, so the
// expected record is a single line of JSON. The comparison is textual: key order, and the choice
// between null, an empty string and a list, are part of what is pinned. Version 0, 0, 3 here and
// the text 0.0.3 in the version flag test have to change together.
const char kMetadata[] =
    R"({"Name":"pelorin","Aliases":null,"Version":{"Major":0,"Minor":0,"Build":3},)"
    R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},)"
    R"("Namespaces":[{"ParentName":"","Name":"pelorin","Aliases":["pn"],)"
    R"("Description":"Manage Pelorin.","Stage":""}],)"
    R"("Commands":[)"
    R"({"Namespace":"pelorin","Name":"classic","Alias":"","Aliases":["c"],)"
    R"("Description":"Manage Pelorin.","Usage":"classic [command] [options]","Flags":null,)"
    R"("Hidden":false,"Stage":""},)"
    R"({"Namespace":"pelorin","Name":"help","Alias":"","Aliases":null,)"
    R"("Description":"Show help","Usage":"help [command]","Flags":null,"Hidden":true,"Stage":""},)"
    R"({"Namespace":"pelorin","Name":"--version","Alias":"","Aliases":["-v"],)"
    R"("Description":"","Usage":"","Flags":null,"Hidden":true,"Stage":""}],)"
    R"("SDKVersion":{"Major":0,"Minor":5,"Build":0},"DelegateBashCompletion":false})";

// The std::string around the literal is what makes + a concatenation, since two character arrays
// cannot be added. The raw literal starts directly after its parenthesis, so the text begins with
// NAME: and no empty line, and it ends with an empty line before the shared options.
std::string CapacityUsage() {
  return std::string(R"(NAME:
  capacity - View the amount of provisioned throughput capacity that is allocated to an Zoltri Pelorin instance and what is the target provisioned throughput capacity.

USAGE:
  halcyr pelorin classic capacity

)") + kServiceGlobalOptions;
}

// Serves two outcomes: the help cases expect this text on standard output, while a missing or
// unreadable --blocks value expects it on standard error ahead of the report. A change of wording
// therefore moves both groups of tests.
std::string CapacityUpdateUsage() {
  return std::string(R"(NAME:
  capacity-update - Sets the target provisioned throughput capacity for an Zoltri Pelorin instance. When target capacity is changed, the current capacity asynchronously changes to meet the target capacity.

USAGE:
  halcyr pelorin classic capacity-update --blocks BLOCKS

EXAMPLES:
  halcyr pelorin classic capacity-update --blocks 15

OPTIONS:
      --blocks int   A number of blocks of throughput units. A block consists of 100 reads/sec, 50 writes/sec, and 5 global queries/sec of provisioned throughput capacity.

)") + kServiceGlobalOptions;
}

std::string EventsConfigUsage() {
  return std::string(R"(NAME:
  events-config - Check event types that are being sent to Halcyr Trevalon for the Zoltri Pelorin instance.

USAGE:
  halcyr pelorin classic events-config

)") + kServiceGlobalOptions;
}

// Expected both for --help and when --types is missing. Inside the raw literal the quotation marks
// around management stand as they are, without backslashes.
std::string EventsConfigUpdateUsage() {
  return std::string(R"(NAME:
  events-config-update - Configure event types that are being sent to Halcyr Trevalon for the Zoltri Pelorin instance.

USAGE:
  halcyr pelorin classic events-config-update --types TYPES

EXAMPLES:
  halcyr pelorin classic events-config-update --types management
  halcyr pelorin classic events-config-update --types management,data
  halcyr pelorin classic events-config-update --types management --types data

OPTIONS:
      --types strings   An array of event types that are being sent to Halcyr Trevalon for the Zoltri Pelorin instance. Allowable values: management, data. "management" is a required element of this array.

)") + kServiceGlobalOptions;
}

std::string ThroughputUsage() {
  return std::string(R"(NAME:
  throughput - View the current consumption of provisioned throughput capacity for an Zoltri Pelorin instance. The current consumption shows the quantities of reads, writes, and global queries conducted against the instance for a given second.

USAGE:
  halcyr pelorin classic throughput

)") + kServiceGlobalOptions;
}

// The failure report of a command line that the parser refused.
std::string ParserFailure(const std::string& text) {
  // For "unknown flag: --bogus" this gives the FAILED line, the "Error executing command:" line,
  // the text and one empty line. A text that ends in its own line feed, as the one with a
  // suggestion does, closes with three line feeds in a row. Quiet runs drop the first line and the
  // last line feed, so their case spells the report out instead of calling this.
  return "FAILED\nError executing command:\n" + text + "\n\n";
}

// GoogleTest builds a new fixture object for each test and each parameter, so a host configuration
// written by one test is not carried into another through home_. Several runs inside one test do
// share it.
class PluginCommandLine : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const EnvList& extra = {}) {
    return RunPlugin(home_, std::move(args), extra);
  }
  HostHome home_;
};

TEST_F(PluginCommandLine, SendMetadataPrintsTheRecordAsCompactJsonAndNothingElse) {
  ProcessResult r = Run({"SendMetadata"});
  EXPECT_TRUE(Printed(r, kMetadata, ""));
}

// The metadata request counts only as the exact word standing alone. Each of the two variations
// breaks one half of that rule and is then treated as an ordinary command line, whose first word
// the root does not know.
TEST_F(PluginCommandLine, SendMetadataInOtherLetterCaseOrWithMoreWordsRunsACommandLine) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"sendmetadata"}, {"SendMetadata", "x"}}) {
    // The word count tells the cases apart in a failure message, for example "SendMetadata (2
    // words)".
    SCOPED_TRACE(args[0] + " (" + std::to_string(args.size()) + " words)");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    // The report quotes the first word as it was typed. With {"SendMetadata", "x"} it names
    // SendMetadata and not x.
    EXPECT_EQ(r.err, ParserFailure("unknown command \"" + args[0] + "\" for \"pelorin\""));
  }
}

struct HelpCase {
  std::vector<std::string> args;
  std::string expected_out;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that PluginCommandLine already has.
class HelpTexts : public PluginCommandLine, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTexts, PrintsTheUsageTextOnStandardOutput) {
  const HelpCase& c = GetParam();
  ProcessResult r = Run(c.args);
  EXPECT_TRUE(Printed(r, c.expected_out, ""));
}

// Cases with the same expected text are different routes to it: no words at all, a long or short
// flag, or the word help before or after the group. The alias c must lead to the same texts as
// classic.
INSTANTIATE_TEST_SUITE_P(
    RootGroupAndCommands, HelpTexts,
    ::testing::Values(
        HelpCase{{}, kRootUsage}, HelpCase{{"--help"}, kRootUsage}, HelpCase{{"-h"}, kRootUsage},
        HelpCase{{"help"}, kRootUsage}, HelpCase{{"classic"}, kGroupUsage},
        HelpCase{{"c"}, kGroupUsage}, HelpCase{{"classic", "--help"}, kGroupUsage},
        HelpCase{{"classic", "help"}, kGroupUsage}, HelpCase{{"help", "classic"}, kGroupUsage},
        // The group's alias as the last word names the group itself.
        HelpCase{{"classic", "c"}, kGroupUsage},
        HelpCase{{"classic", "capacity", "--help"}, CapacityUsage()},
        HelpCase{{"c", "capacity", "-h"}, CapacityUsage()},
        HelpCase{{"classic", "capacity-update", "--help"}, CapacityUpdateUsage()},
        HelpCase{{"classic", "events-config", "--help"}, EventsConfigUsage()},
        HelpCase{{"classic", "events-config-update", "--help"}, EventsConfigUpdateUsage()},
        HelpCase{{"classic", "throughput", "--help"}, ThroughputUsage()},
        HelpCase{{"help", "classic", "throughput"}, ThroughputUsage()}));

TEST_F(PluginCommandLine, HostLocaleWithoutACatalogueShowsEnglishTexts) {
  HostConfig config;
  config.locale = "fr_FR";
  // The configuration has to be in place before the plug-in starts, because the run below is what
  // picks it up.
  home_.WriteConfig(config);
  ProcessResult r = Run({});
  EXPECT_TRUE(Printed(r, kRootUsage));
}

TEST_F(PluginCommandLine, VersionFlagPrintsTheVersionText) {
  for (const char* flag : {"--version", "-v"}) {
    SCOPED_TRACE(flag);
    ProcessResult r = Run({flag});
    EXPECT_TRUE(Printed(r, "halcyr pelorin version 0.0.3\n", ""));
  }
}

struct UnknownCommandCase {
  std::vector<std::string> args;
  // Standard error comes before standard output here. Both are strings, so swapped values in a
  // case would still compile and only fail when run.
  std::string expected_err;
  std::string expected_out;
};

class UnknownCommands : public PluginCommandLine,
                        public ::testing::WithParamInterface<UnknownCommandCase> {};

// An unknown word under the group is reported through the help function and ends with status 0.
TEST_P(UnknownCommands, ReportsTheWordAndSuggestsSimilarCommands) {
  const UnknownCommandCase& c = GetParam();
  ProcessResult r = Run(c.args);
  // Status 0 holds even though standard error begins with FAILED. An unknown word directly under
  // the root ends with 1 instead.
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.err, c.expected_err);
  EXPECT_EQ(r.out, c.expected_out);
}

// Suggestions ignore letter case although the command lookup does not: CAPACITY is refused, yet
// capacity is offered. Events-Config-U brings up events-config-update but not the shorter
// events-config. Without a similar command, standard output stays empty, with no heading either.
// The hint names the group as classic even when the alias c was typed.
INSTANTIATE_TEST_SUITE_P(
    UnderTheGroup, UnknownCommands,
    ::testing::Values(
        UnknownCommandCase{
            {"classic", "cap"},
            "FAILED\n'cap' is not a registered command. See 'halcyr pelorin classic help'.\n\n",
            "Similar commands:\n\tcapacity, capacity-update\n\n"},
        UnknownCommandCase{
            {"classic", "CAPACITY"},
            "FAILED\n'CAPACITY' is not a registered command. See 'halcyr pelorin classic "
            "help'.\n\n",
            "Similar commands:\n\tcapacity, capacity-update\n\n"},
        UnknownCommandCase{
            {"c", "Events-Config-U"},
            "FAILED\n'Events-Config-U' is not a registered command. See 'halcyr pelorin classic "
            "help'.\n\n",
            "Similar commands:\n\tevents-config-update\n\n"},
        // Only the last word decides: after a help flag any other word is taken for a
        // sub-command.
        UnknownCommandCase{{"classic", "capacity", "--help", "--output", "json"},
                           "FAILED\n'json' is not a registered command. See 'halcyr pelorin "
                           "classic capacity help'.\n\n",
                           ""},
        UnknownCommandCase{
            {"classic", "bogus"},
            "FAILED\n'bogus' is not a registered command. See 'halcyr pelorin classic help'.\n\n",
            ""}));

TEST_F(PluginCommandLine, UnknownWordUnderTheRootIsAParserErrorWithoutUsage) {
  ProcessResult r = Run({"bogus"});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ParserFailure("unknown command \"bogus\" for \"pelorin\""));

  r = Run({"clasic"});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  // The suggestion is part of the parser's text and ends with its own line feed, ahead of the two
  // that ParserFailure adds.
  EXPECT_EQ(r.err, ParserFailure("unknown command \"clasic\" for \"pelorin\"\n\nDid you mean "
                                 "this?\n\tclassic\n"));
}

struct ParserErrorCase {
  std::vector<std::string> args;
  std::string usage;  // the usage text of the command whose flags were refused
  std::string report;
};

class ParserErrors : public PluginCommandLine,
                     public ::testing::WithParamInterface<ParserErrorCase> {};

// Usage first, then the report; nothing on standard output; exit status 1.
TEST_P(ParserErrors, WriteUsageThenTheTranslatedErrorToStandardError) {
  const ParserErrorCase& c = GetParam();
  ProcessResult r = Run(c.args);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  // The whole stream is compared, so the usage must belong to the command that refused the flags,
  // and exactly one added line feed separates it from the report.
  EXPECT_EQ(r.err, c.usage + "\n" + c.report);
}

// The forms are an unknown long flag, an unknown letter, a flag without its value, and a required
// flag not given. In -qx the letter q is accepted and x refused, and the report quotes the whole
// group. It keeps its FAILED line, so q has not taken effect when parsing itself fails, unlike in
// the last case.
INSTANTIATE_TEST_SUITE_P(
    FourForms, ParserErrors,
    ::testing::Values(
        ParserErrorCase{{"classic", "capacity", "--bogus"},
                        CapacityUsage(),
                        ParserFailure("unknown flag: --bogus")},
        ParserErrorCase{{"classic", "capacity", "-x"},
                        CapacityUsage(),
                        ParserFailure("unknown shorthand flag: 'x' in -x")},
        ParserErrorCase{{"classic", "throughput", "-qx"},
                        ThroughputUsage(),
                        ParserFailure("unknown shorthand flag: 'x' in -qx")},
        ParserErrorCase{{"classic", "capacity", "-j"},
                        CapacityUsage(),
                        ParserFailure("flag needs an argument: 'j' in -j")},
        ParserErrorCase{{"classic", "events-config", "--output"},
                        EventsConfigUsage(),
                        ParserFailure("flag needs an argument: --output")},
        // The version flag belongs to the root alone.
        ParserErrorCase{
            {"classic", "--version"}, kGroupUsage, ParserFailure("unknown flag: --version")},
        ParserErrorCase{{"classic", "capacity-update"},
                        CapacityUpdateUsage(),
                        ParserFailure("required flag(s) \"blocks\" not set")},
        ParserErrorCase{{"classic", "events-config-update", "--output", "json"},
                        EventsConfigUpdateUsage(),
                        ParserFailure("required flag(s) \"types\" not set")},
        // Quiet mode is set before the required flags are checked: the report loses
        // its FAILED line and closing empty line.
        ParserErrorCase{{"classic", "capacity-update", "-q"},
                        CapacityUpdateUsage(),
                        "Error executing command:\nrequired flag(s) \"blocks\" not set\n"}));

TEST_F(PluginCommandLine, UnreadableIntegerIsReportedWithTheParserText) {
  ProcessResult r = Run({"classic", "capacity-update", "--blocks", "many"});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  // ParserFailure does not fit here, as it would put its closing line feeds right after "flag: ".
  // The reason that follows is left open, so only the start and the end of the stream are pinned.
  const std::string prefix = CapacityUpdateUsage() + "\nFAILED\nError executing command:\n" +
                             "invalid argument \"many\" for \"--blocks\" flag: ";
  // substr stops at the end of a shorter string, so output that breaks off early shows up as a
  // mismatch.
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
}

}  // namespace
}  // namespace test_support::e2e
