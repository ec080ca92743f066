/*
 * Finds the command that a command line names, parses its flags, runs it, and renders help, usage
 * and version texts. Execute works from the root: it adds the help command, lets Find walk down
 * the tree one word at a time, and hands the remaining arguments to ExecuteCommand. Persistent
 * flags of the ancestors are merged into a command's own set before that set is searched or
 * parsed, because both steps depend on which flags take a value. Templates, the help function and
 * the pre-run step come from the nearest command up the parent chain that has one, while the
 * output streams come from the root alone.
 */
#include "platform/cli/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "platform/utf8/utf8.h"

namespace platform::cli {
namespace {

using error::Error;

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte characters pass through
// as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a flag word takes the next word as its value, as far as finding the command goes: a
// long flag without "=" that is not a boolean, or a lone shorthand that is not a boolean. Unknown
// flags count as taking a value.
bool TakesNextWord(std::string_view word, const FlagSet& flags) {
  if (word.find('=') != std::string_view::npos) return false;
  if (StartsWith(word, "--")) {
    std::shared_ptr<Flag> flag = flags.Lookup(word.substr(2));
    // A non-empty no_option_default marks a flag that may stand without a value. In "--verbose
    // serve" the word "serve" is then a candidate command; for other flags it is the value.
    return !(flag && !flag->no_option_default.empty());
  }
  if (StartsWith(word, "-") && word.size() == 2) {
    std::shared_ptr<Flag> flag = flags.ShorthandLookup(word.substr(1));
    return !(flag && !flag->no_option_default.empty());
  }
  // Reached by a lone "-" and by longer shorthand words such as "-abc"; the word after them is not
  // skipped.
  return false;
}

// The words that are not flags or flag values, up to "--".
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (StartsWith(s, "-") && TakesNextWord(s, flags)) {
      // A flag that takes a value and is followed by one word at most ends the search.
      if (args.size() - i - 1 <= 1) break;
      // Passes over the value: of "--name x serve" only "serve" is left when --name takes a value.
      ++i;
      continue;
    }
    // Empty words and a lone "-" are dropped here, so neither can name a command.
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// The arguments without the first word equal to x that is not a flag value.
std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args, std::string_view x,
                                        const FlagSet& flags) {
  // Has to skip flag values by the same rule as StripFlags, or the two would disagree about which
  // word is the command. With --name taking a value, "--name serve serve" loses its last word, not
  // the value. Flags in front of the command stay in the result and are parsed later by the
  // command found.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (StartsWith(s, "-") && TakesNextWord(s, flags)) {
      ++i;
      continue;
    }
    if (!StartsWith(s, "-") && s == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

// Goes through UsageString rather than DefaultUsage, so a usage template set on the command or an
// ancestor shows up in the help text too. A command with neither a run step nor children gets its
// description alone.
std::string DefaultHelp(const Command& c) {
  std::string out;
  const std::string& text = c.long_description.empty() ? c.short_description : c.long_description;
  if (!text.empty()) out += TrimTrailingWhitespace(text) + "\n\n";
  if (c.Runnable() || c.HasSubCommands()) out += c.UsageString();
  return out;
}

// Each optional section brings its own leading line breaks, so one that is left out leaves no gap.
std::string DefaultUsage(const Command& c) {
  std::string out = "Usage:";
  if (c.Runnable()) out += "\n  " + c.UseLine();
  if (c.HasAvailableSubCommands()) out += "\n  " + c.CommandPath() + " [command]";
  if (!c.aliases.empty()) out += "\n\nAliases:\n  " + c.NameAndAliases();
  if (c.HasExample()) out += "\n\nExamples:\n" + c.example;
  if (c.HasAvailableSubCommands()) {
    // The column is at least 11 wide and is measured over all children, including those the list
    // below leaves out.
    size_t width = 11;
    for (const Command* sub : c.Commands()) width = std::max(width, sub->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* sub : c.Commands()) {
      if (sub->IsAvailableCommand()) {
        out += "\n  " + Rpad(sub->Name(), width) + " " + sub->short_description;
      }
    }
  }
  if (c.HasAvailableLocalFlags()) {
    out += "\n\nFlags:\n" + TrimTrailingWhitespace(c.LocalFlags().FlagUsages());
  }
  if (c.HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n" + TrimTrailingWhitespace(c.InheritedFlags().FlagUsages());
  }
  if (c.HasHelpSubCommands()) {
    out += "\n\nAdditional help topics:";
    for (const Command* sub : c.Commands()) {
      if (sub->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + Rpad(sub->CommandPath(), sub->CommandPathPadding()) + " " +
               sub->short_description;
      }
    }
  }
  if (c.HasAvailableSubCommands()) {
    out += "\n\nUse \"" + c.CommandPath() +
           " [command] --help\" for more information about a "
           "command.";
  }
  return out + "\n";
}

}  // namespace

// Takes ownership and sets the back pointer on which paths, inherited flags and templates rely.
// The returned reference stays good when more children are added, since the vector moves only the
// owning pointers. A null child or the command itself ends the process.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  if (!child || child.get() == this) {
    std::fprintf(stderr, "command can't be a child of itself\n");
    std::abort();
  }
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Stable, so children with equal names keep the order in which they were added. The pointers
  // remain owned by children_.
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }
const Command& Command::Root() const { return parent_ ? parent_->Root() : *this; }

// Runs several times for one command line (at each step of Find and again for the help and version
// flags), so flags already present are added again as a matter of course.
void Command::MergePersistentFlags() {
  for (const auto& flag : persistent_.Sorted()) flags_.AddFlag(flag);
  for (const auto& flag : InheritedFlags().Sorted()) flags_.AddFlag(flag);
}

FlagSet Command::InheritedFlags() const {
  FlagSet out;
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& flag : p->persistent_.Sorted()) out.AddFlag(flag);
  }
  return out;
}

FlagSet Command::LocalFlags() const {
  FlagSet inherited = InheritedFlags();
  FlagSet out;
  for (const auto& flag : flags_.Sorted()) {
    // After a merge flags_ holds ancestors' flags as well. Comparing the pointers instead of the
    // names drops those, yet keeps a local flag that merely has the same name as an inherited one.
    if (inherited.Lookup(flag->name) != flag) out.AddFlag(flag);
  }
  for (const auto& flag : persistent_.Sorted()) out.AddFlag(flag);
  return out;
}

bool Command::HasAvailableFlags() const {
  return LocalFlags().HasAvailableFlags() || InheritedFlags().HasAvailableFlags();
}

// Without a blank, find gives npos and substr returns the whole text.
std::string Command::Name() const {
  size_t blank = use.find(' ');
  return use.substr(0, blank);
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const std::string& alias : aliases) out += ", " + alias;
  return out;
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  // A use text that places "[flags]" itself does not get a second one.
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::HasAlias(std::string_view word) const {
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// Calls itself down the tree through HasAvailableSubCommands: a group counts as soon as something
// runnable and not hidden can be reached below it. A hidden group is ruled out before its children
// are looked at.
bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  // The help command is runnable, so it has to be excluded by identity. Otherwise it would appear
  // in lists and suggestions and make its parent count as having an available sub-command.
  if (parent_ && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || hidden) return false;
  // True for no children at all, so a leaf without a run step is a help topic.
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

bool Command::HasHelpSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

size_t Command::CommandPathPadding() const {
  size_t width = 11;
  if (parent_) {
    // Measured over all siblings, this command included, so the topics of one parent line up.
    for (const auto& sibling : parent_->children_) {
      width = std::max(width, sibling->CommandPath().size());
    }
  }
  return width;
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  return SuggestionsWithin(typed, suggestions_minimum_distance);
}

std::vector<std::string> Command::SuggestionsWithin(std::string_view typed, int distance) const {
  std::vector<std::string> out;
  const std::string lower = Lower(typed);
  for (const Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    const std::string name = c->Name();
    // Both sides are compared as signed numbers: a negative distance then matches nothing, where
    // an unsigned comparison would let everything through. "sevre" is 2 away from "serve"; "se" is
    // 3 away but still matches as a prefix.
    bool by_distance =
        static_cast<long>(LevenshteinIgnoreCase(typed, name)) <= static_cast<long>(distance);
    bool by_prefix = StartsWith(Lower(name), lower);
    if (by_distance || by_prefix) out.push_back(name);
  }
  return out;
}

std::string Command::HelpString() const {
  // The template may come from an ancestor but is called with this command, so one template on the
  // root describes every command below that sets none. Usage and version texts work the same way.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_template_) return c->help_template_(*this);
  }
  return DefaultHelp(*this);
}

std::string Command::UsageString() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->usage_template_) return c->usage_template_(*this);
  }
  return DefaultUsage(*this);
}

std::string Command::VersionString() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->version_template_) return c->version_template_(*this);
  }
  std::string name = Name();
  return (name.empty() ? "" : name + " ") + "version " + version + "\n";
}

Command::HelpFunc Command::GetHelpFunc() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_func_) return c->help_func_;
  }
  // Captures nothing and writes for the command it is given, so it does not matter on which
  // command it was looked up.
  return [](Command& cmd, const std::vector<std::string>&) {
    std::ostream& out = cmd.OutOrStdout();
    out << cmd.HelpString();
    out.flush();
  };
}

void Command::Help() { GetHelpFunc()(*this, {}); }

void Command::Usage() {
  std::ostream& err = ErrOrStderr();
  err << UsageString();
  err.flush();
}

void Command::InitDefaultHelpCmd() {
  // The second test makes repeated calls harmless. A command without children gets no help
  // command, so for it "help" remains an ordinary word.
  if (!HasSubCommands() || help_command_ != nullptr) return;
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_description = "Help about any command";
  help->long_description = "Help provides help for any command in the application.\nSimply type " +
                           Name() + " help [path to command] for full details.";
  help->run = [](Command& c, const std::vector<std::string>& args) -> Error {
    Command& root = c.Root();
    // Topics are resolved from the root like a command line, so aliases and nested commands work
    // here too. An unknown topic prints the root's usage to the error stream but returns no error.
    Found found = root.Find(args);
    if (found.command == nullptr || found.error) {
      std::string topic;
      for (const std::string& a : args) topic += (topic.empty() ? "" : " ") + a;
      std::ostream& err = c.ErrOrStderr();
      err << "Unknown help topic " << Quote(topic) << "\n";
      err.flush();
      root.InitDefaultHelpFlag();
      root.InitDefaultVersionFlag();
      root.Usage();
      return {};
    }
    // ExecuteCommand adds these flags only to the command being run, here the help command. The
    // one being described needs them added before its text is rendered, or --help and --version
    // would be absent from it.
    found.command->InitDefaultHelpFlag();
    found.command->InitDefaultVersionFlag();
    found.command->Help();
    return {};
  };
  help_command_ = &AddCommand(std::move(help));
}

void Command::InitDefaultHelpFlag() {
  // Merging first lets the lookups below see a help flag or an "h" shorthand declared by an
  // ancestor. When "h" is taken, only the long form is added.
  MergePersistentFlags();
  if (flags_.Lookup("help")) return;
  std::string shorthand = flags_.ShorthandLookup("h") ? "" : "h";
  flags_.BoolVar(nullptr, "help", shorthand, false, "help for " + Name());
}

void Command::InitDefaultVersionFlag() {
  // Tests this command's own version; one set on an ancestor does not give it the flag.
  if (version.empty()) return;
  MergePersistentFlags();
  if (flags_.Lookup("version")) return;
  std::string shorthand = flags_.ShorthandLookup("v") ? "" : "v";
  flags_.BoolVar(nullptr, "version", shorthand, false, "version for " + Name());
}

std::ostream& Command::OutOrStdout() const {
  // Only the root's stream counts; one set on a sub-command is not consulted.
  const Command& root = Root();
  return root.out_ ? *root.out_ : std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  const Command& root = Root();
  return root.err_ ? *root.err_ : std::cerr;
}

// The first child in order of adding wins when names or aliases repeat. Hidden commands and the
// help command are found as well, although lists leave them out.
Command* Command::FindNext(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  while (true) {
    // StripFlags needs the inherited flags to tell a flag's value from a command word, so the
    // merge comes first at each level.
    c->MergePersistentFlags();
    std::vector<std::string> words = StripFlags(rest, c->flags_);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (next == nullptr) break;
    // Removes one command word per round. For "group -v add x" with a boolean -v, the rounds leave
    // "-v add x" and then "-v x"; if "add" has no child "x", the walk stops there and "x" becomes
    // its argument.
    rest = ArgsMinusFirst(rest, words[0], c->flags_);
    c = next;
  }
  Found found{c, rest, {}};
  // Only the root rejects a word it does not know; under a group the word reaches the help
  // function, which reports it.
  if (c->HasSubCommands() && !c->HasParent()) {
    c->MergePersistentFlags();
    std::vector<std::string> words = StripFlags(rest, c->flags_);
    // A root with sub-commands refuses stray words even if it is runnable itself; a root without
    // any takes them as arguments.
    if (!words.empty()) {
      std::string message =
          fmt::format("unknown command {} for {}", Quote(words[0]), Quote(c->CommandPath()));
      if (!c->disable_suggestions) {
        int distance = c->suggestions_minimum_distance > 0 ? c->suggestions_minimum_distance : 2;
        std::vector<std::string> suggestions = c->SuggestionsWithin(words[0], distance);
        if (!suggestions.empty()) {
          message += "\n\nDid you mean this?\n";
          for (const std::string& s : suggestions) message += "\t" + s + "\n";
        }
      }
      found.error = Error(message);
    }
  }
  // The command is set even when there is an error, so a caller has to look at the error first.
  return found;
}

// kHelp asks the caller to call the help function; with kDone the outcome is in error, which is
// empty on success.
Command::Outcome Command::ExecuteCommand(const std::vector<std::string>& args, Error& error) {
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
  // A parsing fault ends the run here, before the help and version flags are looked at.
  if ((error = flags_.Parse(args))) return Outcome::kDone;

  error::Outcome<bool> help = flags_.GetBool("help");
  if (help.ok() && help.value) return Outcome::kHelp;

  if (!version.empty()) {
    error::Outcome<bool> wanted = flags_.GetBool("version");
    if (wanted.ok() && wanted.value) {
      std::ostream& out = OutOrStdout();
      out << VersionString();
      out.flush();
      return Outcome::kDone;
    }
  }

  // Comes after the version request, so a group that has a version can still answer --version.
  if (!Runnable()) return Outcome::kHelp;

  const std::vector<std::string> positional = flags_.Args();
  // Only the nearest step runs: a command's own step replaces those of its ancestors. It receives
  // the command being executed, not the one that declared it.
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_pre_run) {
      if ((error = p->persistent_pre_run(*this, positional))) return Outcome::kDone;
      break;
    }
  }

  // Checked after the pre-run step, so flags that the step marks as changed count as given.
  std::vector<std::string> missing;
  for (const auto& flag : flags_.Sorted()) {
    if (flag->required && !flag->changed) missing.push_back(flag->name);
  }
  if (!missing.empty()) {
    std::string names;
    // The separator closes one quotation and opens the next; the outer pair is added with the
    // message.
    for (const std::string& m : missing) names += (names.empty() ? "" : "\", \"") + m;
    error = Error("required flag(s) \"" + names + "\" not set");
    return Outcome::kDone;
  }

  error = run(*this, positional);
  return Outcome::kDone;
}

Error Command::Execute(const std::vector<std::string>& args) {
  Command& root = Root();
  root.InitDefaultHelpCmd();
  Found found = root.Find(args);
  // An unknown word returns before the usage text below can be written.
  if (found.error) return found.error;
  Command& cmd = *found.command;
  Error error;
  if (cmd.ExecuteCommand(found.args, error) == Outcome::kHelp) {
    cmd.GetHelpFunc()(cmd, args);
    return {};
  }
  // Either the command or the root can silence the text; groups in between are not asked.
  if (error && !cmd.silence_usage && !root.silence_usage) {
    std::ostream& err = cmd.ErrOrStderr();
    err << cmd.UsageString() << "\n";
    err.flush();
  }
  return error;
}

std::string TrimTrailingWhitespace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    char c = text[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
    --end;
  }
  return std::string(text.substr(0, end));
}

std::string Rpad(std::string_view text, size_t width) {
  std::string out(text);
  size_t length = utf8::Length(text);
  // Text already wide enough comes back uncut. The test also keeps the unsigned subtraction from
  // wrapping.
  if (length < width) out.append(width - length, ' ');
  return out;
}

size_t LevenshteinIgnoreCase(std::string_view a, std::string_view b) {
  const std::string s = Lower(a);
  const std::string t = Lower(b);
  // One row of the edit table is enough: row[j] is the distance from the part of s read so far to
  // the first j bytes of t.
  std::vector<size_t> row(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal. For "ab"
      // and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      size_t above = row[j];
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[t.size()];
}

}  // namespace platform::cli
