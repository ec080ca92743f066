/*
 * Builds the metadata that tells the host which namespace, version and commands the plug-in has,
 * and passes a run's context and arguments on to the command tree unchanged.
 */
#include "plugin/plugin.h"

#include "plugin/commands/commands.h"
#include "plugin/version/version.h"

namespace plugin {

std::vector<host_kit::plugin::Namespace> GetNamespaces() {
  host_kit::plugin::Namespace ns;
  ns.Name = "pelorin";
  ns.Aliases = std::vector<std::string>{"pn"};
  ns.Description = commands::pluginShortDescription();
  return {ns};
}

// The kit's own version is not set here; the start routine adds it before the metadata is written.
host_kit::plugin::PluginMetadata Plugin::GetMetadata() {
  host_kit::plugin::PluginMetadata metadata;
  metadata.Name = "pelorin";
  metadata.Version = version::GetPluginVersion();
  metadata.MinCliVersion = host_kit::plugin::VersionType{0, 0, 0};
  metadata.Namespaces = GetNamespaces();
  metadata.Commands = commands::GetCommands();
  metadata.DelegateBashCompletion = false;
  return metadata;
}

void Plugin::Run(host_kit::plugin::PluginContext& context, const std::vector<std::string>& args) {
  commands::Execute(context, args);
}

}  // namespace plugin
