#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host-kit/plugin/plugin_context.h"
#include "platform/error/error.h"

// The kit's side of the exchange with the Halcyr command-line host: the plug-in interface, the
// metadata records and the start routine.
namespace host_kit::plugin {

// The maturity of a namespace or command; empty when not set.
using Stage = std::string;

struct VersionType {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;
  // "%d.%d.%d"
  std::string String() const;
};

struct Flag {
  std::string Name;
  std::string Description;
  bool HasValue = false;
  bool Hidden = false;
};

// Lists that were never set are absent; the metadata writes them as null.
struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::optional<std::vector<std::string>> Aliases;
  std::string Description;
  std::string Usage;
  std::optional<std::vector<Flag>> Flags;
  bool Hidden = false;
  plugin::Stage Stage;

  // The name, then Aliases when not empty, else Alias when not empty.
  std::vector<std::string> NameAndAliases() const;
};

struct Namespace {
  std::string ParentName;
  std::string Name;
  std::optional<std::vector<std::string>> Aliases;
  std::string Description;
  plugin::Stage Stage;

  std::vector<std::string> NameAndAliases() const;
};

struct PluginMetadata {
  std::string Name;
  std::optional<std::vector<std::string>> Aliases;
  VersionType Version;
  VersionType MinCliVersion;
  std::optional<std::vector<plugin::Namespace>> Namespaces;
  std::optional<std::vector<plugin::Command>> Commands;
  VersionType SDKVersion;  // overwritten with the kit version in the metadata exchange
  bool DelegateBashCompletion = false;

  std::vector<std::string> NameAndAliases() const;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plug-in's description, built fresh on each call.
  virtual PluginMetadata GetMetadata() = 0;
  // Runs the command named by the arguments.
  virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// The metadata as compact JSON: members in field order under their field names, lists never
// set as null.
[[nodiscard]] platform::error::Outcome<std::string> MarshalMetadata(const PluginMetadata& metadata);

// The start protocol over the arguments after the program name: exactly ["SendMetadata"] writes
// the metadata to standard output in one write; anything else builds the plug-in context,
// switches the kit's messages to the host's locale and runs the plug-in.
void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args);
// StartWithArgs with main's arguments, the program name left out.
void Start(Plugin& plugin, int argc, const char* const* argv);

// The plug-in context of command mode: a host configuration store whose load and save
// failures stop the process ("configuration error: " and ConfigurationErrorText, status 2) and
// the plug-in directory.
std::shared_ptr<PluginContext> InitPluginContext(const std::string& plugin_name);

}  // namespace host_kit::plugin
