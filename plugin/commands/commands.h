#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host-kit/plugin/plugin.h"
#include "host-kit/plugin/plugin_context.h"
#include "platform/cli/command.h"
#include "platform/error/error.h"
#include "utils/utils.h"

// The root of the plug-in's command line: the tree with its help, usage and version texts, the
// help function that reports unknown sub-commands, the metadata's command list, and the
// translation of the parser's error texts.
namespace plugin::commands {

// Builds the command tree, the one Utils and the help set-up over a terminal user interface on
// standard input, standard output and standard error. Calling it again builds a fresh tree.
void Init();
// The same over a given interface (tests).
void InitWithUI(std::shared_ptr<host_kit::quenlo::terminal::UI> ui);

// Runs one command line (the arguments after the program name). Returns on success and on an
// unknown sub-command; any other failure is reported and ends the process with status 1.
void Execute(host_kit::plugin::PluginContext& context, const std::vector<std::string>& args);

// The tree built by Init.
platform::cli::Command& RootCommand();
// The one Utils of the process, made by Init.
std::shared_ptr<utils::Utils> GetUtils();
// T("plugin-short-description").
std::string pluginShortDescription();

// The metadata's command list: the root's sub-commands in name order, then --version.
std::vector<host_kit::plugin::Command> GetCommands();
host_kit::plugin::Command getPluginCommand(const platform::cli::Command& cmd);

bool isNamespaceCommand(std::string_view word, const platform::cli::Command& cmd);
// The names from the root down to the command, joined by blanks.
std::string getFullNamespace(const platform::cli::Command& cmd);
bool isHelpCommandOrFlag(std::string_view word);

// The parser's error texts in the plug-in's words; other errors keep their text.
platform::error::Error translateParserError(const platform::error::Error& err);
// The parts of message that stand where the template has "{}".
std::vector<std::string> extract(std::string_view tmpl, std::string_view message);
std::vector<std::string> removeEmptyElements(std::vector<std::string> texts);

// Helpers of the usage text.
size_t getNameAndAliasPadding(const std::vector<platform::cli::Command*>& commands);
std::string printHeader(std::string_view id);
std::string printFinalUsageLine(std::string_view commandPath);

// The three texts of the tree.
std::string HelpText(const platform::cli::Command& cmd);
std::string UsageText(const platform::cli::Command& cmd);
std::string VersionText(const platform::cli::Command& cmd);

}  // namespace plugin::commands
