/*
 * Keeps the version parts as compile-time constants, from which pluginVersion is built and then
 * returned by value through GetPluginVersion.
 */
#pragma once

#include <cstdint>

#include "host-kit/plugin/plugin.h"

// The plug-in's version.
namespace plugin::version {

inline constexpr int64_t PluginMajorVersion = 0;
inline constexpr int64_t PluginMinorVersion = 0;
inline constexpr int64_t PluginBuildVersion = 3;

// 0.0.3; printed "%d.%d.%d".
extern const host_kit::plugin::VersionType pluginVersion;

host_kit::plugin::VersionType GetPluginVersion();

}  // namespace plugin::version
