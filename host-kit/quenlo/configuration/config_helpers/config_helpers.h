#pragma once

#include <string>
#include <string_view>

// Where the host keeps its configuration. Every path is computed anew at each call; none of
// these creates a folder.
namespace host_kit::quenlo::configuration::config_helpers {

// The user's home folder: HOME, else the password database's entry of the current user.
std::string UserHomeDir();
// HALCYR_CONFIG_HOME unchanged when set; else ".halcyr" in the home folder when that exists,
// else ".quenlo" there. The home folder is HALCYR_HOME or QUENLO_HOME, else UserHomeDir().
std::string ConfigDir();
std::string ConfigFilePath();    // ConfigDir()/config.json: the host configuration file
std::string CFConfigDir();       // ConfigDir()/.cf
std::string CFConfigFilePath();  // CFConfigDir()/config.json: the Cloud Foundry file
std::string PluginRepoDir();     // ConfigDir()/plugins
std::string PluginDir(std::string_view plugin_name);  // PluginRepoDir()/<name>

// Joins the parts with "/" and cleans the result ("a//b/../c" -> "a/c"); empty parts are left out.
std::string JoinPath(std::string_view a, std::string_view b);
// Lexical clean-up of a path: repeated slashes, "." and resolvable ".." removed.
std::string CleanPath(std::string_view path);

}  // namespace host_kit::quenlo::configuration::config_helpers
