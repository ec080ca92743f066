/*
 * Builds the plug-in's command tree, runs command lines on it and describes it to the host.
 * InitWithUI fills two process-wide slots, one for the tree and one for the shared Utils, and
 * attaches the help, version and usage texts. Execute then lets the parser run the arguments,
 * rewords its error and passes the result to Utils, while GetCommands turns the same tree into
 * metadata. Init or InitWithUI has to come before Execute, because the Utils slot is null until
 * then.
 */
#include "plugin/commands/commands.h"

#include <utility>

#include "host-kit/quenlo/terminal/ui.h"
#include "i18n/i18n.h"
#include "plugin/commands/pelorinv1/commands.h"
#include "plugin/version/version.h"

namespace plugin::commands {

using platform::cli::Command;
using platform::error::Error;
namespace terminal = host_kit::quenlo::terminal;

namespace {

// A function-local static is created on first use, so it doesn't depend on the order in which
// globals of other source files are initialised. Assigning a new tree destroys the old one, and
// with it every reference that RootCommand returned earlier.
std::unique_ptr<Command>& RootSlot() {
  static std::unique_ptr<Command> root;
  return root;
}

// Shared ownership lets a holder of an earlier Utils keep it alive after a later InitWithUI
// replaces the slot.
std::shared_ptr<utils::Utils>& UtilsSlot() {
  static std::shared_ptr<utils::Utils> u;
  return u;
}

std::string Join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& t : texts) {
    // The test is on the text built so far, so leading empty entries add no separator: "" and "a"
    // join to "a".
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr cuts the length to what is there, so a text shorter than the prefix compares unequal
  // instead of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// The separator must not be empty, or start would never advance. Splitting "unknown shorthand
// flag: {} in {}" on "{}" gives "unknown shorthand flag: ", " in " and a final empty part, which
// is dropped.
std::vector<std::string> SplitDroppingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + separator.size();
  }
  return removeEmptyElements(std::move(parts));
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop below would never end.
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continuing behind the inserted text keeps a replacement that contains the search text from
    // being replaced again.
    at += to.size();
  }
  return text;
}

std::unique_ptr<Command> NewRootCommand() {
  auto root = std::make_unique<Command>();
  root->use = "pelorin [command] [options]";
  root->aliases = {"pn"};
  root->short_description = pluginShortDescription();
  root->long_description = i18n::T("plugin-long-description");
  root->version = version::GetPluginVersion().String();
  root->disable_flags_in_use_line = true;
  root->suggestions_minimum_distance = 0;
  return root;
}

// The plug-in's help function: the parser's own unless the last word names an unknown
// sub-command, which is reported with similar names.
Command::HelpFunc NewHelpFunc(Command::HelpFunc defaultHelpFunc, std::shared_ptr<terminal::UI> ui) {
  // The closure owns its copy of the default function and a share of the interface, so both last
  // as long as the tree that stores it.
  return [defaultHelpFunc = std::move(defaultHelpFunc), ui = std::move(ui)](
             Command& cmd, const std::vector<std::string>& args) {
    if (args.empty()) {
      defaultHelpFunc(cmd, args);
      return;
    }
    const std::string& word = args.back();
    // A last word that repeats the command's own name or alias, or that asks for help, names
    // nothing unknown. Under classic the word c therefore gives the normal help, while cap goes on
    // to the report.
    if (isNamespaceCommand(word, cmd) || isHelpCommandOrFlag(word)) {
      defaultHelpFunc(cmd, args);
      return;
    }
    // A help function returns nothing, so the parser sees no failure and the run ends as a
    // success.
    ui->Failed(
        i18n::T("unregistered-command", {{"COMMAND", word}, {"NAMESPACE", getFullNamespace(cmd)}}));
    std::vector<std::string> suggestions = cmd.SuggestionsFor(word);
    if (!suggestions.empty()) {
      ui->Verbose(i18n::T("suggestions", {{"SUGGESTIONS", Join(suggestions, ", ")}}));
    }
  };
}

}  // namespace

std::string pluginShortDescription() { return i18n::T("plugin-short-description"); }

Command& RootCommand() {
  // Before Init this makes a bare root with no sub-commands, Utils or help set-up, so the
  // reference is valid but the tree is not complete.
  if (RootSlot() == nullptr) RootSlot() = NewRootCommand();
  return *RootSlot();
}

std::shared_ptr<utils::Utils> GetUtils() { return UtilsSlot(); }

void Init() { InitWithUI(terminal::NewStdUI()); }

void InitWithUI(std::shared_ptr<terminal::UI> ui) {
  RootSlot() = NewRootCommand();
  Command& root = *RootSlot();

  // Utils has to exist before the command group, which receives the pointer while it is being
  // built.
  UtilsSlot() = utils::NewUtils(ui);
  root.AddCommand(pelorinv1::GetPelorinV1Command(UtilsSlot()));

  root.PersistentFlags().BoolVar(nullptr, "help", "h", false, i18n::T("show-help"));
  // Adds the help sub-command now, so that the loop below can find it, hide it and give it the
  // translated description.
  root.InitDefaultHelpCmd();
  for (Command* sub : root.Commands()) {
    if (sub->Name() == "help") {
      sub->hidden = true;
      sub->short_description = i18n::T("show-help");
    }
  }

  root.SetHelpTemplate(HelpText);
  root.SetVersionTemplate(VersionText);
  root.SetUsageTemplate(UsageText);

  // The parser's own help function is read before it is replaced, because the new one falls back
  // to it for ordinary help.
  root.SetHelpFunc(NewHelpFunc(root.GetHelpFunc(), ui));
}

void Execute(host_kit::plugin::PluginContext& context, const std::vector<std::string>& args) {
  std::shared_ptr<utils::Utils> u = GetUtils();
  // The context must be set before parsing starts, because the chosen command runs inside
  // RootCommand().Execute.
  u->SetContext(&context);
  Error err = translateParserError(RootCommand().Execute(args));
  // Called on success too, with the empty error that translateParserError returns when there was
  // none.
  u->HandleError(err, i18n::T("root-command-error"));
}

std::vector<host_kit::plugin::Command> GetCommands() {
  std::vector<host_kit::plugin::Command> commands;
  Command& root = RootCommand();
  for (const Command* sub : root.Commands()) commands.push_back(getPluginCommand(*sub));
  // The version flag is no sub-command, so the loop can't produce it and a hidden entry is added
  // by hand.
  host_kit::plugin::Command version;
  version.Namespace = root.Name();
  version.Name = "--version";
  version.Aliases = std::vector<std::string>{"-v"};
  version.Hidden = true;
  commands.push_back(std::move(version));
  return commands;
}

host_kit::plugin::Command getPluginCommand(const Command& cmd) {
  host_kit::plugin::Command out;
  out.Namespace = cmd.Root().Name();
  out.Name = cmd.Name();
  // Aliases is optional and stays unset, rather than becoming an empty list, for a command without
  // any.
  if (!cmd.aliases.empty()) out.Aliases = cmd.aliases;
  out.Description = cmd.short_description;
  out.Usage = cmd.use;
  out.Hidden = cmd.Name() == "help";
  return out;
}

bool isNamespaceCommand(std::string_view word, const Command& cmd) {
  return word == cmd.Name() || cmd.HasAlias(word);
}

std::string getFullNamespace(const Command& cmd) { return cmd.CommandPath(); }

bool isHelpCommandOrFlag(std::string_view word) {
  return word == "help" || word == "-h" || word == "--help";
}

// Finds the row whose prefix starts the message, cuts the variable parts out with the row's
// template and puts them into the translated text under the row's names. For "unknown shorthand
// flag: 'x' in -xq", UNKNOWN_SHORTHAND becomes 'x' and GIVEN_SHORTHANDS becomes -xq.
Error translateParserError(const Error& err) {
  if (!err) return {};
  struct Form {
    const char* prefix;
    const char* tmpl;
    const char* id;
    // Must follow the order of the "{}" slots in tmpl, since values are paired with names by
    // position.
    std::vector<const char*> names;
  };
  static const Form kForms[] = {
      {"required flag(s)",
       "required flag(s) {} not set",
       "missing-required-flags-error",
       {"FLAGS"}},
      {"flag needs an argument:",
       "flag needs an argument: {}",
       "missing-flags-argument-error",
       {"FLAG"}},
      {"unknown shorthand flag:",
       "unknown shorthand flag: {} in {}",
       "unknown-shorthand-flag-error",
       {"UNKNOWN_SHORTHAND", "GIVEN_SHORTHANDS"}},
      {"unknown flag:", "unknown flag: {}", "unknown-flag-error", {"FLAG"}},
  };
  const std::string& text = err.Message();
  for (const Form& form : kForms) {
    if (!StartsWith(text, form.prefix)) continue;
    std::vector<std::string> values = extract(form.tmpl, text);
    i18n::Values named;
    for (size_t i = 0; i < form.names.size(); ++i) {
      // A message may give fewer values than the row has names. "unknown flag: " with nothing
      // after it gives none, and FLAG is then filled with an empty text.
      named[form.names[i]] = i < values.size() ? values[i] : std::string();
    }
    return Error(i18n::T(form.id, named));
  }
  return Error(text);
}

// Replaces each fixed piece of the template with a marker and splits at the markers. "unknown
// shorthand flag: 'x' in -xq" becomes "***'x'***-xq", which gives 'x' and -xq. A template of just
// "{}" has no fixed pieces, so the whole message comes back as one value.
std::vector<std::string> extract(std::string_view tmpl, std::string_view message) {
  std::string marked(message);
  for (const std::string& piece : SplitDroppingEmpty(tmpl, "{}")) {
    marked = ReplaceAll(std::move(marked), piece, "***");
  }
  return SplitDroppingEmpty(marked, "***");
}

std::vector<std::string> removeEmptyElements(std::vector<std::string> texts) {
  std::vector<std::string> out;
  for (std::string& t : texts) {
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Measures all commands passed in, including those the usage text later skips. "classic, c" has 10
// characters, so the root's column is 12 wide; an empty list gives 2.
size_t getNameAndAliasPadding(const std::vector<Command*>& commands) {
  size_t widest = 0;
  for (const Command* c : commands) widest = std::max(widest, c->NameAndAliases().size());
  return widest + 2;
}

std::string printHeader(std::string_view id) { return i18n::T(id); }

std::string printFinalUsageLine(std::string_view commandPath) {
  return i18n::T("final-usage-line-help-menu", {{"COMMAND_PATH", std::string(commandPath)}});
}

std::string VersionText(const Command& cmd) {
  std::string out = "halcyr ";
  if (!cmd.Name().empty()) out += cmd.Name() + " ";
  return out + "version " + cmd.version + "\n";
}

std::string HelpText(const Command& cmd) {
  // A command that neither runs nor has sub-commands is only a help topic, so its description is
  // printed instead of a usage text.
  if (cmd.Runnable() || cmd.HasSubCommands()) return cmd.UsageString();
  const std::string& description =
      cmd.long_description.empty() ? cmd.short_description : cmd.long_description;
  return platform::cli::TrimTrailingWhitespace(description) + "\n";
}

std::string UsageText(const Command& cmd) {
  std::string out;
  // Puts a blank line before every heading but the first. This relies on each section ending with
  // exactly one newline.
  auto section = [&out](const char* id) {
    if (!out.empty()) out += "\n";
    out += printHeader(id) + ":\n";
  };
  section("name-header-help-menu");
  out += "  " + cmd.Name() + " - " + cmd.long_description + "\n";
  section("usage-header-help-menu");
  out += "  halcyr " + cmd.UseLine() + "\n";
  if (!cmd.aliases.empty()) {
    section("aliases-header-help-menu");
    out += "  " + cmd.NameAndAliases() + "\n";
  }
  if (cmd.HasExample()) {
    section("examples-header-help-menu");
    out += cmd.example + "\n";
  }
  // One list serves both the command section and the help-topic section; each filters it by its
  // own test.
  const std::vector<Command*> subs = cmd.Commands();
  if (cmd.HasAvailableSubCommands()) {
    section("commands-header-help-menu");
    const size_t padding = getNameAndAliasPadding(subs);
    for (const Command* sub : subs) {
      if (!sub->IsAvailableCommand()) continue;
      out += "  " + platform::cli::Rpad(sub->NameAndAliases(), padding) + " " +
             sub->short_description + "\n";
    }
  }
  if (cmd.HasAvailableLocalFlags()) {
    section("options-header-help-menu");
    // Trailing blanks are cut and a single newline put back, so that the gap before the next
    // heading stays one line.
    out += platform::cli::TrimTrailingWhitespace(cmd.LocalFlags().FlagUsages()) + "\n";
  }
  if (cmd.HasAvailableInheritedFlags()) {
    section("global-options-header-help-menu");
    out += platform::cli::TrimTrailingWhitespace(cmd.InheritedFlags().FlagUsages()) + "\n";
  }
  if (cmd.HasHelpSubCommands()) {
    section("additional-help-topics-header-help-menu");
    for (const Command* sub : subs) {
      if (!sub->IsAdditionalHelpTopicCommand()) continue;
      out += "  " + platform::cli::Rpad(sub->CommandPath(), cmd.CommandPathPadding()) + " " +
             sub->short_description + "\n";
    }
  }
  if (cmd.HasAvailableSubCommands()) {
    // This line has no heading, so its separating blank line is added here instead of by section.
    out += "\n" + printFinalUsageLine(cmd.CommandPath()) + "\n";
  }
  return out;
}

}  // namespace plugin::commands
