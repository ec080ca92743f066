#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace host_kit::quenlo {

// One setting that the kit reads from the environment: an ordered list of variable names of
// which the first with a non-empty value counts. Constant: usable during start-up in any order.
class Env {
 public:
  constexpr explicit Env(const char* first) : names_{first, nullptr}, count_(1) {}
  constexpr Env(const char* first, const char* second) : names_{first, second}, count_(2) {}

  // The value of the first variable whose value is not empty; empty when all are unset or empty.
  std::string Get() const;
  std::vector<std::string> names() const;

 private:
  std::array<const char*, 2> names_;
  size_t count_;
};

// The kit's environment-variable table, shared with the Halcyr command-line host.
inline constexpr Env EnvTrace{"HALCYR_TRACE", "QUENLO_TRACE"};
inline constexpr Env EnvColor{"HALCYR_COLOR", "QUENLO_COLOR"};
inline constexpr Env EnvVersionCheck{"HALCYR_VERSION_CHECK", "QUENLO_VERSION_CHECK"};
inline constexpr Env EnvAnalytics{"HALCYR_ANALYTICS", "QUENLO_ANALYTICS"};
inline constexpr Env EnvHTTPTimeout{"HALCYR_HTTP_TIMEOUT", "QUENLO_HTTP_TIMEOUT"};
inline constexpr Env EnvAPIKey{"HALCYR_API_KEY", "QUENLO_API_KEY"};
inline constexpr Env EnvConfigHome{"HALCYR_HOME", "QUENLO_HOME"};
inline constexpr Env EnvConfigDir{"HALCYR_CONFIG_HOME"};
inline constexpr Env EnvQuiet{"HALCYR_QUIET"};
inline constexpr Env EnvCLIName{"HALCYR_CLI", "QUENLO_CLI"};
inline constexpr Env EnvPluginNamespace{"HALCYR_PLUGIN_NAMESPACE", "QUENLO_PLUGIN_NAMESPACE"};

}  // namespace host_kit::quenlo
