/*
 * Builds the configuration paths as a chain: the environment or the password database gives the
 * home folder, ConfigDir picks the folder, and the other paths are joined onto it. JoinPath passes
 * its result through CleanPath, which works on the text alone and follows no symbolic links.
 */
#include "host-kit/quenlo/configuration/config_helpers/config_helpers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "host-kit/common/file_helpers/file_helpers.h"
#include "host-kit/quenlo/env.h"

namespace host_kit::quenlo::configuration::config_helpers {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The end position is included, so "a/" yields a last empty part, which is dropped like any
  // other.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      // A ".." removes the part before it unless that is itself a kept "..": "a/../../b" drops a,
      // keeps the second ".." and gives "../b". In a rooted path the surplus ".." vanishes, so
      // "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

std::string UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to tell, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // A return of 0 with a null result means the user has no entry. The strings of the entry lie in
  // buffer, so pw_dir is copied into the returned string.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "";
}

namespace {

std::string HomeDir() {
  std::string home = EnvConfigHome.Get();
  return home.empty() ? UserHomeDir() : home;
}

}  // namespace

std::string ConfigDir() {
  std::string dir = EnvConfigDir.Get();
  // Returned without cleaning; paths joined onto it are cleaned.
  if (!dir.empty()) return dir;
  std::string home = HomeDir();
  std::string current = JoinPath(home, ".halcyr");
  if (common::file_helpers::FileExists(current)) return current;
  return JoinPath(home, ".quenlo");
}

std::string ConfigFilePath() { return JoinPath(ConfigDir(), "config.json"); }
std::string CFConfigDir() { return JoinPath(ConfigDir(), ".cf"); }
std::string CFConfigFilePath() { return JoinPath(CFConfigDir(), "config.json"); }
std::string PluginRepoDir() { return JoinPath(ConfigDir(), "plugins"); }
std::string PluginDir(std::string_view plugin_name) {
  return JoinPath(PluginRepoDir(), plugin_name);
}

}  // namespace host_kit::quenlo::configuration::config_helpers
