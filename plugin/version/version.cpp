/*
 * Joins the header's three version constants into the one value that the plug-in's metadata
 * reports.
 */
#include "plugin/version/version.h"

namespace plugin::version {

const host_kit::plugin::VersionType pluginVersion{PluginMajorVersion, PluginMinorVersion,
                                                  PluginBuildVersion};

host_kit::plugin::VersionType GetPluginVersion() { return pluginVersion; }

}  // namespace plugin::version
