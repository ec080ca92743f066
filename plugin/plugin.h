#pragma once

#include <string>
#include <vector>

#include "host-kit/plugin/plugin.h"
#include "host-kit/plugin/plugin_context.h"

// The plug-in object that the kit's start routine drives.
namespace plugin {

// The metadata's one namespace: pelorin, alias pn.
std::vector<host_kit::plugin::Namespace> GetNamespaces();

class Plugin : public host_kit::plugin::Plugin {
 public:
  host_kit::plugin::PluginMetadata GetMetadata() override;
  // Runs the command tree over args, the process arguments after the program name.
  void Run(host_kit::plugin::PluginContext& context, const std::vector<std::string>& args) override;
};

}  // namespace plugin
