/*
 * Checks how a command tree parses arguments, runs its handlers, shows help and version text,
 * suggests names and renders usage. Tests of execution build a new Tree, whose handlers append a
 * line per call to a log and whose two streams are strings, then call Execute and compare the
 * returned error, the log and the streams with literal text. The tree installs its own usage, help
 * and version templates, so the expected texts follow those, while one test uses a bare command to
 * pin the built-in ones. Parsed flags and the log stay in a tree, so a second Execute on it would
 * start from leftovers.
 */
#include "platform/cli/command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/help_texts.h"

namespace platform::cli {
namespace {

using Strings = std::vector<std::string>;

// The usage text of the plug-in's tree, rendered the way its templates describe it, to show that
// the tree gives a template everything it needs.
std::string PluginUsage(const Command& c) {
  // Sections are collected first and joined at the end, so one that does not apply leaves no gap.
  std::vector<std::string> sections;
  sections.push_back("NAME:\n  " + c.Name() + " - " + c.long_description);
  // Only the parent's path goes in front, because use already starts with the command's own name.
  // For the group this gives "halcyr pelorin classic [command] [options]"; the root has no parent
  // and gets an empty prefix.
  std::string ancestors = c.HasParent() ? c.Parent()->CommandPath() + " " : "";
  sections.push_back("USAGE:\n  halcyr " + ancestors + c.use);
  if (!c.aliases.empty()) sections.push_back("ALIASES:\n  " + c.NameAndAliases());
  if (c.HasExample()) sections.push_back("EXAMPLES:\n" + c.example);
  if (c.HasAvailableSubCommands()) {
    // The column is as wide as the longest name with aliases, and hidden commands are measured
    // too. In the group that is "events-config-update" with 20 letters, so names are padded to 22
    // and one more space precedes the description.
    size_t padding = 0;
    for (const Command* sub : c.Commands())
      padding = std::max(padding, sub->NameAndAliases().size());
    padding += 2;
    std::string s = "COMMANDS:";
    for (const Command* sub : c.Commands()) {
      if (!sub->IsAvailableCommand()) continue;
      s += "\n  " + Rpad(sub->NameAndAliases(), padding) + " " + sub->short_description;
    }
    sections.push_back(s);
  }
  if (c.HasAvailableLocalFlags()) {
    // FlagUsages ends with a line break; trimming it leaves the spacing between sections to the
    // join below.
    sections.push_back("OPTIONS:\n" + TrimTrailingWhitespace(c.LocalFlags().FlagUsages()));
  }
  // Persistent flags of a parent land here. The group's output and quiet flags are listed under
  // OPTIONS for the group itself and under GLOBAL OPTIONS for its subcommands.
  if (c.HasAvailableInheritedFlags()) {
    sections.push_back("GLOBAL OPTIONS:\n" +
                       TrimTrailingWhitespace(c.InheritedFlags().FlagUsages()));
  }
  if (c.HasAvailableSubCommands()) {
    sections.push_back("Use \"halcyr " + c.CommandPath() +
                       " service-command --help\" for more information about a command.");
  }
  std::string out;
  // Sections are separated by one blank line, with nothing before the first; the return adds the
  // single final line break.
  for (size_t i = 0; i < sections.size(); ++i) out += (i ? "\n\n" : "") + sections[i];
  return out + "\n";
}

// A command that can run or has children is described by its full usage. What remains is a plain
// help topic, which prints its long description, or the short one when the long one is empty.
std::string PluginHelp(const Command& c) {
  if (c.Runnable() || c.HasSubCommands()) return c.UsageString();
  return TrimTrailingWhitespace(c.long_description.empty() ? c.short_description
                                                           : c.long_description) +
         "\n";
}

// A tree shaped like the plug-in's, recording what runs.
struct Tree {
  // The handlers capture this, and the streams and flag targets are handed over by address, so a
  // Tree has to stay where it was constructed.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::ostringstream out, err;
  // Holds one line per handler or help call in call order, so one comparison checks what ran, in
  // which order, and that nothing else did.
  Strings log;
  // The flags write straight into these strings, and into blocks and types below, so they have to
  // live as long as the commands are used.
  std::string output, query;
  bool quiet = false;
  int64_t blocks = 0;
  Strings types;

  Tree() {
    root->use = "pelorin [command] [options]";
    root->aliases = {"pn"};
    root->short_description = "Manage Pelorin.";
    root->long_description = "Commands to manage Pelorin.";
    root->version = "0.0.3";
    // Keeps UseLine from appending " [flags]", since the use strings here already spell out their
    // options.
    root->disable_flags_in_use_line = true;
    root->SetOut(&out);
    root->SetErr(&err);

    auto group = std::make_unique<Command>();
    group->use = "classic [command] [options]";
    group->aliases = {"c"};
    group->short_description = "Manage Pelorin.";
    group->long_description = "NoSQL database based on Apache CouchDB.";
    group->disable_flags_in_use_line = true;
    // Declared on the group but called with the command about to run, so the log names the leaf.
    // The inherited quiet flag is read through that leaf's Flags(), which shows that parent flags
    // are merged in before this step. A failed lookup would be logged as quiet=0.
    group->persistent_pre_run = [this](Command& cmd, const Strings&) -> error::Error {
      auto q = cmd.Flags().GetBool("quiet");
      log.push_back("pre-run " + cmd.Name() + " quiet=" + (q.ok() && q.value ? "1" : "0"));
      return {};
    };
    group->PersistentFlags().StringVar(&output, "output", "", "table",
                                       "Choose an output format - can be 'json', 'yaml', or "
                                       "'table'.");
    group->PersistentFlags().StringVar(&query, "jmes-query", "j", "",
                                       "Provide a JMESPath query to customize output.");
    // With a null target the value is kept inside the flag, so a handler has to read it by name,
    // as the pre-run step does.
    group->PersistentFlags().BoolVar(nullptr, "quiet", "q", false, "Suppresses verbose messages.");
    struct Spec {
      const char* use;
      const char* short_description;
    };
    for (const Spec& spec : std::vector<Spec>{
             {"capacity", "Retrieve provisioned throughput capacity information."},
             {"capacity-update --blocks BLOCKS",
              "Update the target provisioned throughput capacity."},
             {"events-config", "Retrieve Trevalon events information."},
             {"events-config-update --types TYPES", "Modify Trevalon events configuration."},
             {"throughput", "Retrieve the current provisioned throughput capacity consumption."},
         }) {
      auto cmd = std::make_unique<Command>();
      cmd->use = spec.use;
      cmd->short_description = spec.short_description;
      cmd->long_description = std::string("Long text of ") + spec.use + ".";
      cmd->disable_flags_in_use_line = true;
      // Visit passes on only the flags that were set, sorted by name, so defaults stay out of the
      // log line and the order on the command line does not matter. Positional words follow in
      // brackets, which keeps "extra words" and two separate words apart.
      cmd->run = [this](Command& c, const Strings& args) -> error::Error {
        std::string line = "run " + c.Name();
        c.Flags().Visit([&](const Flag& f) { line += " " + f.name + "=" + f.value->String(); });
        for (const std::string& a : args) line += " [" + a + "]";
        log.push_back(line);
        return {};
      };
      // Name() is the first word of use: "capacity-update --blocks BLOCKS" gives
      // "capacity-update".
      std::string name = cmd->Name();
      if (name == "capacity-update") {
        cmd->example = "  halcyr pelorin classic capacity-update --blocks 15";
        cmd->Flags().Int64Var(&blocks, "blocks", "", 0, "A number of blocks of throughput units.");
        // An Error is true when something failed, so EXPECT_FALSE asserts success here and around
        // Execute.
        EXPECT_FALSE(cmd->Flags().MarkRequired("blocks"));
      }
      if (name == "events-config-update") {
        cmd->Flags().StringSliceVar(&types, "types", "", {}, "An array of event types.");
        EXPECT_FALSE(cmd->Flags().MarkRequired("types"));
      }
      group->AddCommand(std::move(cmd));
    }
    root->AddCommand(std::move(group));

    // Being persistent on the root, the help flag is accepted by the commands below it as well,
    // and it brings its own description.
    root->PersistentFlags().BoolVar(nullptr, "help", "h", false, "Show help");
    // Has to come before the next lines, which dereference HelpCommand().
    root->InitDefaultHelpCmd();
    // A hidden command still runs when typed but is left out of the COMMANDS section.
    root->HelpCommand()->hidden = true;
    root->HelpCommand()->short_description = "Show help";
    // Set on the root alone; the group and the leaf commands find these templates through their
    // parents.
    root->SetUsageTemplate(PluginUsage);
    root->SetHelpTemplate(PluginHelp);
    root->SetVersionTemplate([](const Command& c) {
      return "halcyr " + (c.Name().empty() ? "" : c.Name() + " ") + "version " + c.version + "\n";
    });
    // The current help function is saved before it is replaced. Looking it up inside the wrapper
    // would return the wrapper itself and recurse without end.
    Command::HelpFunc default_help = root->GetHelpFunc();
    root->SetHelpFunc([this, default_help](Command& c, const Strings& args) {
      std::string line = "help " + c.CommandPath();
      for (const std::string& a : args) line += " [" + a + "]";
      log.push_back(line);
      default_help(c, args);
    });
  }

  // Relies on the group being the first child of the root, ahead of the help command.
  Command& Group() { return *root->Commands()[0]; }
  Command& Sub(const std::string& name) {
    for (Command* c : Group().Commands()) {
      if (c->Name() == name) return *c;
    }
    // Marks the test as failed, then returns the root so that the caller still holds a valid
    // reference.
    ADD_FAILURE() << name;
    return *root;
  }
};

using test_support::kGroupUsage;
using test_support::kRootUsage;
using test_support::kServiceGlobalOptions;

// The flag column shows FlagUsages at work: "      --blocks int" is 18 characters and the widest
// entry, so the help text follows after the three spaces of the gap.
const std::string kCapacityUpdateUsage =
    std::string(
        "NAME:\n"
        "  capacity-update - Long text of capacity-update --blocks BLOCKS.\n"
        "\n"
        "USAGE:\n"
        "  halcyr pelorin classic capacity-update --blocks BLOCKS\n"
        "\n"
        "EXAMPLES:\n"
        "  halcyr pelorin classic capacity-update --blocks 15\n"
        "\n"
        "OPTIONS:\n"
        "      --blocks int   A number of blocks of throughput units.\n"
        "\n") +
    kServiceGlobalOptions;

// capacity has no aliases, example, children or flags of its own, so those sections are absent and
// the inherited flags come right after USAGE.
const std::string kCapacityUsage = std::string(
                                       "NAME:\n"
                                       "  capacity - Long text of capacity.\n"
                                       "\n"
                                       "USAGE:\n"
                                       "  halcyr pelorin classic capacity\n"
                                       "\n") +
                                   kServiceGlobalOptions;

// Pins the sequence of parsing, the pre-run step, the check for required flags and the handler. A
// missing required flag is reported after the pre-run line and before any run line.
TEST(CommandTest, RunsTheStepsInOrder) {
  struct Row {
    Strings args;
    Strings log;
    std::string error;
  };
  // The rows put group flags before, between and after the command words; in "--output json
  // capacity" the word json must be taken as a value and not as a subcommand. In "-qj target" the
  // bool q takes no value, so j follows in the same group and takes the next argument. "0x10" is
  // read as hexadecimal 16, repeated --types values add up, and after "--" the text -q is a plain
  // word.
  const std::vector<Row> rows = {
      {{"classic", "capacity"}, {"pre-run capacity quiet=0", "run capacity"}, ""},
      {{"c", "capacity", "-q"}, {"pre-run capacity quiet=1", "run capacity quiet=true"}, ""},
      {{"classic", "-q", "capacity"}, {"pre-run capacity quiet=1", "run capacity quiet=true"}, ""},
      {{"classic", "--output", "json", "capacity"},
       {"pre-run capacity quiet=0", "run capacity output=json"},
       ""},
      {{"--output", "json", "classic", "capacity"},
       {"pre-run capacity quiet=0", "run capacity output=json"},
       ""},
      {{"classic", "capacity", "extra", "words"},
       {"pre-run capacity quiet=0", "run capacity [extra] [words]"},
       ""},
      {{"classic", "capacity-update", "-qj", "target", "--blocks", "0x10", "--output=yaml"},
       {"pre-run capacity-update quiet=1",
        "run capacity-update blocks=16 jmes-query=target output=yaml quiet=true"},
       ""},
      {{"classic", "events-config-update", "--types", "management", "--types", "data"},
       {"pre-run events-config-update quiet=0", "run events-config-update types=[management,data]"},
       ""},
      {{"classic", "capacity-update", "-q"},
       {"pre-run capacity-update quiet=1"},
       "required flag(s) \"blocks\" not set"},
      {{"classic", "events-config-update"},
       {"pre-run events-config-update quiet=0"},
       "required flag(s) \"types\" not set"},
      {{"classic", "capacity", "--", "-q"}, {"pre-run capacity quiet=0", "run capacity [-q]"}, ""},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    // Each row gets its own tree, as flag values and their changed marks would carry over to the
    // next.
    Tree tree;
    error::Error e = tree.root->Execute(row.args);
    EXPECT_EQ(e.Message(), row.error);
    EXPECT_EQ(tree.log, row.log);
    // Only out is checked here, because the rows with an error also write usage text to err.
    EXPECT_EQ(tree.out.str(), "");
  }
}

// A flag error prints the usage of the command that was being parsed, not of the root, to err. The
// message itself is only returned, which leaves printing it to the caller.
TEST(CommandTest, ParserErrorsWriteTheCommandsUsageFirst) {
  struct Row {
    Strings args;
    std::string error;
    std::string usage;
  };
  const std::vector<Row> rows = {
      {{"classic", "capacity", "--bogus"}, "unknown flag: --bogus", kCapacityUsage},
      {{"classic", "capacity", "-x"}, "unknown shorthand flag: 'x' in -x", kCapacityUsage},
      {{"classic", "capacity", "-j"}, "flag needs an argument: 'j' in -j", kCapacityUsage},
      {{"classic", "capacity-update"}, "required flag(s) \"blocks\" not set", kCapacityUpdateUsage},
      {{"classic", "capacity-update", "--blocks", "ten"},
       "invalid argument \"ten\" for \"--blocks\" flag: parsing \"ten\": invalid syntax",
       kCapacityUpdateUsage},
      {{"classic", "--bogus"}, "unknown flag: --bogus", kGroupUsage},
      {{"--bogus"}, "unknown flag: --bogus", kRootUsage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    Tree tree;
    error::Error e = tree.root->Execute(row.args);
    EXPECT_EQ(e.Message(), row.error);
    // The usage text already ends with a line break; the second one leaves a blank line for the
    // message a caller may print next.
    EXPECT_EQ(tree.err.str(), row.usage + "\n");
    EXPECT_EQ(tree.out.str(), "");
  }
}

// An unmatched first word is an error at the root, whereas under the group it leads to help, as
// the next test shows.
TEST(CommandTest, UnknownWordUnderTheRootIsAnErrorWithSuggestions) {
  struct Row {
    Strings args;
    std::string error;
  };
  // "clasic" is one edit away from classic and "cl" is a prefix of it, so both are suggested,
  // while "bogus" is close to nothing. The last row also has -q, which the root does not define,
  // yet the unknown word is what gets reported.
  const std::vector<Row> rows = {
      {{"bogus"}, "unknown command \"bogus\" for \"pelorin\""},
      {{"clasic"}, "unknown command \"clasic\" for \"pelorin\"\n\nDid you mean this?\n\tclassic\n"},
      {{"cl", "-q"}, "unknown command \"cl\" for \"pelorin\"\n\nDid you mean this?\n\tclassic\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    Tree tree;
    error::Error e = tree.root->Execute(row.args);
    EXPECT_EQ(e.Message(), row.error);
    // Unlike a flag error, an unknown command writes no usage.
    EXPECT_EQ(tree.err.str(), "");
    EXPECT_TRUE(tree.log.empty());
  }
}

// A help flag, or a command that cannot run itself, passes the complete argument list to the help
// function, command words included. The help command passes none, which is why its rows log only
// the path.
TEST(CommandTest, HelpRequestsReachTheHelpFunctionWithTheWholeArguments) {
  struct Row {
    Strings args;
    std::string log;
    std::string out;
  };
  // "classic cap" selects the group, which has no handler, so the leftover word ends in the
  // group's help and not in an error.
  const std::vector<Row> rows = {
      {{}, "help pelorin", kRootUsage},
      {{"--help"}, "help pelorin [--help]", kRootUsage},
      {{"classic"}, "help pelorin classic [classic]", kGroupUsage},
      {{"c"}, "help pelorin classic [c]", kGroupUsage},
      {{"classic", "cap"}, "help pelorin classic [classic] [cap]", kGroupUsage},
      {{"classic", "-q"}, "help pelorin classic [classic] [-q]", kGroupUsage},
      {{"classic", "capacity", "--help"},
       "help pelorin classic capacity [classic] [capacity] [--help]",
       kCapacityUsage},
      {{"classic", "capacity-update", "-h"},
       "help pelorin classic capacity-update [classic] [capacity-update] [-h]",
       kCapacityUpdateUsage},
      {{"help", "classic"}, "help pelorin classic", kGroupUsage},
      {{"help"}, "help pelorin", kRootUsage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    Tree tree;
    EXPECT_FALSE(tree.root->Execute(row.args));
    // Equality with a single line also proves that neither the pre-run step nor a handler was
    // called.
    EXPECT_EQ(tree.log, Strings{row.log});
    EXPECT_EQ(tree.out.str(), row.out);
    EXPECT_EQ(tree.err.str(), "");
  }
}

// An unknown topic is not a failure of Execute: the notice and the root usage go to err and the
// returned error is empty.
TEST(CommandTest, HelpCommandReportsAnUnknownTopic) {
  Tree tree;
  EXPECT_FALSE(tree.root->Execute({"help", "bogus"}));
  EXPECT_EQ(tree.err.str(), std::string("Unknown help topic \"bogus\"\n") + kRootUsage);
  EXPECT_EQ(tree.out.str(), "");
}

// The version flag wins over a command word that follows it, and neither handlers nor help are
// called.
TEST(CommandTest, VersionFlagPrintsTheVersionText) {
  for (const Strings& args : std::vector<Strings>{{"--version"}, {"-v"}, {"-v", "classic"}}) {
    SCOPED_TRACE(args[0]);
    Tree tree;
    EXPECT_FALSE(tree.root->Execute(args));
    EXPECT_EQ(tree.out.str(), "halcyr pelorin version 0.0.3\n");
    EXPECT_TRUE(tree.log.empty());
  }
  // The version flag belongs to the root alone, so the group rejects it.
  Tree tree;
  EXPECT_EQ(tree.root->Execute({"classic", "--version"}).Message(), "unknown flag: --version");
}

TEST(CommandTest, SuggestsSimilarNames) {
  // One tree serves all rows because nothing is executed; each row sets the only state that
  // matters, the distance.
  Tree tree;
  struct Row {
    std::string typed;
    int distance;
    Strings suggestions;
  };
  // With distance 0 a name is suggested only if the typed text is a prefix of it, ignoring case,
  // so "capasity" finds nothing. With distance 2 it finds capacity, one edit away, but not the
  // much longer capacity-update. The empty text is a prefix of every name and lists all five.
  const std::vector<Row> rows = {
      {"cap", 0, {"capacity", "capacity-update"}},
      {"CAPACITY", 0, {"capacity", "capacity-update"}},
      {"Throughput", 0, {"throughput"}},
      {"events", 0, {"events-config", "events-config-update"}},
      {"thruput", 0, {}},
      {"capasity", 0, {}},
      {"capasity", 2, {"capacity"}},
      {"",
       0,
       {"capacity", "capacity-update", "events-config", "events-config-update", "throughput"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    tree.Group().suggestions_minimum_distance = row.distance;
    EXPECT_EQ(tree.Group().SuggestionsFor(row.typed), row.suggestions);
  }
  // Hidden commands are not suggested.
  tree.Sub("capacity-update").hidden = true;
  tree.Group().suggestions_minimum_distance = 0;
  EXPECT_EQ(tree.Group().SuggestionsFor("cap"), Strings{"capacity"});
}

TEST(CommandTest, DescribesItselfForTemplates) {
  Tree tree;
  Command& update = tree.Sub("capacity-update");
  EXPECT_EQ(update.Name(), "capacity-update");
  EXPECT_EQ(update.CommandPath(), "pelorin classic capacity-update");
  EXPECT_EQ(update.UseLine(), "pelorin classic capacity-update --blocks BLOCKS");
  // Turning the setting off for one command shows the suffix that the tree otherwise suppresses.
  update.disable_flags_in_use_line = false;
  EXPECT_EQ(update.UseLine(), "pelorin classic capacity-update --blocks BLOCKS [flags]");
  EXPECT_EQ(tree.Group().NameAndAliases(), "classic, c");
  EXPECT_TRUE(tree.Group().HasAlias("c"));
  // Aliases are compared with case, unlike the suggestions above.
  EXPECT_FALSE(tree.Group().HasAlias("C"));

  Strings names;
  for (Command* c : tree.root->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (Strings{"classic", "help"}));
  Command& help = *tree.root->HelpCommand();
  EXPECT_EQ(help.use, "help [command]");
  EXPECT_EQ(help.long_description,
            "Help provides help for any command in the application.\nSimply type pelorin help "
            "[path to command] for full details.");
  EXPECT_FALSE(help.IsAvailableCommand());
  // The group has no handler of its own and counts as available through its subcommands.
  EXPECT_TRUE(tree.Group().IsAvailableCommand());
  EXPECT_FALSE(tree.Group().IsAdditionalHelpTopicCommand());

  // Nothing is executed in this test, so the version flag has to be added by hand to get the same
  // root usage that Execute prints elsewhere.
  tree.root->InitDefaultVersionFlag();
  EXPECT_EQ(tree.root->UsageString(), kRootUsage);
  EXPECT_EQ(tree.Group().UsageString(), kGroupUsage);
  // Still the same text although " [flags]" was enabled above, because PluginUsage prints use and
  // not UseLine.
  EXPECT_EQ(update.UsageString(), kCapacityUpdateUsage);
  EXPECT_EQ(update.annotations.size(), 0u);
}

TEST(CommandTest, DefaultTemplatesDescribeTheCommand) {
  // A command with no custom templates. The root keeps pointers to the two streams, so a Tool must
  // not move after construction.
  struct Tool {
    Command root;
    std::ostringstream out, err;
    Tool() {
      root.use = "tool";
      root.short_description = "A tool.";
      root.version = "1.2.3";
      root.SetOut(&out);
      root.SetErr(&err);
      auto sub = std::make_unique<Command>();
      sub->use = "go";
      sub->short_description = "Go somewhere.";
      sub->run = [](Command&, const Strings&) -> error::Error {
        return error::Error("went wrong");
      };
      // With neither a handler nor children this is a help topic: the default text lists it at the
      // end with its full path, not under Available Commands.
      auto topic = std::make_unique<Command>();
      topic->use = "topic";
      topic->short_description = "A help topic.";
      root.AddCommand(std::move(sub));
      root.AddCommand(std::move(topic));
    }
  };
  {
    Tool tool;
    EXPECT_FALSE(tool.root.Execute({"-v"}));
    EXPECT_EQ(tool.out.str(), "tool version 1.2.3\n");
  }
  {
    // A root without a handler answers an empty argument list with help on out and returns no
    // error.
    Tool tool;
    EXPECT_FALSE(tool.root.Execute({}));
    EXPECT_EQ(tool.out.str(),
              "A tool.\n"
              "\n"
              "Usage:\n"
              "  tool [command]\n"
              "\n"
              "Available Commands:\n"
              "  go          Go somewhere.\n"
              "\n"
              "Flags:\n"
              "  -h, --help      help for tool\n"
              "  -v, --version   version for tool\n"
              "\n"
              "Additional help topics:\n"
              "  tool topic  A help topic.\n"
              "\n"
              "Use \"tool [command] --help\" for more information about a command.\n");
  }
  {
    // An error from a handler comes back unchanged, and the usage of the failing command is
    // written to err just as for a flag error.
    Tool tool;
    EXPECT_EQ(tool.root.Execute({"go"}).Message(), "went wrong");
    EXPECT_EQ(tool.err.str(),
              "Usage:\n"
              "  tool go [flags]\n"
              "\n"
              "Flags:\n"
              "  -h, --help   help for go\n"
              "\n");
  }
}

TEST(TextTest, Helpers) {
  EXPECT_EQ(TrimTrailingWhitespace("text \n\t "), "text");
  EXPECT_EQ(TrimTrailingWhitespace(" \n"), "");
  EXPECT_EQ(Rpad("ab", 4), "ab  ");
  // Padding counts characters, not bytes: the two letters take three bytes in UTF-8 and still get
  // two spaces.
  EXPECT_EQ(Rpad("äb", 4), "äb  ");
  EXPECT_EQ(Rpad("abcde", 4), "abcde");
  EXPECT_EQ(LevenshteinIgnoreCase("capacity", "CAPACITY"), 0u);
  EXPECT_EQ(LevenshteinIgnoreCase("capasity", "capacity"), 1u);
  EXPECT_EQ(LevenshteinIgnoreCase("", "abc"), 3u);
  EXPECT_EQ(LevenshteinIgnoreCase("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace platform::cli
