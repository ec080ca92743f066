#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flags.h"
#include "platform/error/error.h"

// A tree of commands over the flag parser.
//
// Execute runs one command line: the leading words find the command (names or aliases, exact),
// then the command's flags are parsed (its own, its persistent ones and those its ancestors
// declared persistent), then a help request is answered (the help flag, or a command without a
// run step such as a group named without a sub-command: the help function is called with the
// whole argument list), then a version request (a command with a version), then the nearest
// pre-run step of the command or an ancestor runs, then the required flags are checked, then the
// command runs with its positional words.
//
// Errors come back from Execute; the tree never prints them. When a command's execution fails
// (its flags do not parse, a required flag is missing, its steps fail) the command's usage text
// and an empty line are written to the error stream first. An unknown word directly under the
// root fails with "unknown command \"WORD\" for \"ROOT\"" and, when there are any, suggestions
// ("\n\nDid you mean this?\n\tNAME\n" ...), without usage. A missing required flag gives
// "required flag(s) \"a\", \"b\" not set".
//
// Help, usage and version texts are rendered by functions (templates) set on a command and used
// by it and every descendant that sets none of its own.
namespace platform::cli {

class Command {
 public:
  using RunFunc = std::function<error::Error(Command& cmd, const std::vector<std::string>& args)>;
  using HelpFunc = std::function<void(Command& cmd, const std::vector<std::string>& args)>;
  using Template = std::function<std::string(const Command& cmd)>;

  // Settings, filled by whoever builds the tree.
  std::string use;  // "capacity-update --blocks BLOCKS"; the first word is the name
  std::vector<std::string> aliases;
  std::string short_description;
  std::string long_description;
  std::string example;  // shown as written
  std::string version;  // a command with a version gets --version (-v when free)
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  bool disable_flags_in_use_line = false;  // no " [flags]" at the end of the use line
  bool silence_usage = false;              // no usage text on an execution error
  bool disable_suggestions = false;
  // Levenshtein distance up to which a name counts as similar in SuggestionsFor (a name that
  // begins with the typed word always does). The unknown-command error of the root uses 2 when
  // this is 0 or less.
  int suggestions_minimum_distance = 0;
  RunFunc run;
  RunFunc persistent_pre_run;  // runs before this command and every descendant

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The tree.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Sub-commands in ascending byte order of their names.
  std::vector<Command*> Commands() const;
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  const Command& Root() const;

  // The command's flags. Local flags are defined here; once the command executes (or
  // MergePersistentFlags runs) the set also holds its own persistent flags and those of its
  // ancestors, with their parsed values, and Args() gives the positional words.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  // Flags that this command and its descendants share.
  FlagSet& PersistentFlags() { return persistent_; }
  void MergePersistentFlags();
  // The command's own flags, persistent ones included; and the persistent flags of its
  // ancestors (nearest first when names repeat).
  FlagSet LocalFlags() const;
  FlagSet InheritedFlags() const;
  bool HasAvailableLocalFlags() const { return LocalFlags().HasAvailableFlags(); }
  bool HasAvailableInheritedFlags() const { return InheritedFlags().HasAvailableFlags(); }
  bool HasAvailableFlags() const;

  // Texts about the command.
  std::string Name() const;
  std::string NameAndAliases() const;  // "classic, c"
  std::string CommandPath() const;     // "pelorin classic"
  std::string UseLine() const;         // ancestors' path and the use text
  bool HasAlias(std::string_view word) const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  bool HasExample() const { return !example.empty(); }
  // Not hidden and either runnable or with available sub-commands; the help command is never
  // available.
  bool IsAvailableCommand() const;
  // Neither runnable nor hidden, and every sub-command such a topic too.
  bool IsAdditionalHelpTopicCommand() const;
  bool HasHelpSubCommands() const;
  // The width to which command paths of additional help topics are padded (at least 11).
  size_t CommandPathPadding() const;

  // Names of available sub-commands similar to the word, in name order.
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  // Templates. The default help text is the long (else short) description and the usage text;
  // the default version text is "NAME version VERSION\n".
  void SetHelpTemplate(Template t) { help_template_ = std::move(t); }
  void SetUsageTemplate(Template t) { usage_template_ = std::move(t); }
  void SetVersionTemplate(Template t) { version_template_ = std::move(t); }
  std::string HelpString() const;
  std::string UsageString() const;
  std::string VersionString() const;

  // The help function in force (this command's, else the nearest ancestor's, else the default,
  // which writes the help text to the output stream).
  HelpFunc GetHelpFunc() const;
  void SetHelpFunc(HelpFunc fn) { help_func_ = std::move(fn); }
  // Calls the help function with no arguments.
  void Help();
  // Writes the usage text to the error stream.
  void Usage();

  // Adds the help command "help [command]" to this command once, when it has sub-commands.
  void InitDefaultHelpCmd();
  // Adds --help (-h) unless a help flag is in force already.
  void InitDefaultHelpFlag();
  // Adds --version (-v when free) when the command has a version and no such flag.
  void InitDefaultVersionFlag();
  // The help command added by InitDefaultHelpCmd, or null.
  Command* HelpCommand() const { return help_command_; }

  // Where the parser writes (help and version to Out, usage after an error to Err); set on the
  // root, used by the whole tree. Standard output and standard error by default.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // Finds the command named by the leading words and the arguments left for it.
  struct Found {
    Command* command = nullptr;
    std::vector<std::string> args;
    error::Error error;
  };
  Found Find(const std::vector<std::string>& args);

  // Runs one command line over the root of this command's tree (see above). Parsed values stay
  // in the flags afterwards: a tree serves one command line.
  [[nodiscard]] error::Error Execute(const std::vector<std::string>& args);

 private:
  enum class Outcome { kDone, kHelp };
  Outcome ExecuteCommand(const std::vector<std::string>& args, error::Error& error);
  Command* FindNext(std::string_view word) const;
  std::vector<std::string> SuggestionsWithin(std::string_view typed, int distance) const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  Command* help_command_ = nullptr;
  FlagSet flags_;
  FlagSet persistent_;
  Template help_template_;
  Template usage_template_;
  Template version_template_;
  HelpFunc help_func_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Text helpers for templates.
// Removes trailing white space (blanks, tabs, line breaks).
std::string TrimTrailingWhitespace(std::string_view text);
// Pads the text with blanks on the right to the width, counted in characters.
std::string Rpad(std::string_view text, size_t width);
// Edit distance of the two texts, letter case ignored for ASCII letters.
size_t LevenshteinIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform::cli
