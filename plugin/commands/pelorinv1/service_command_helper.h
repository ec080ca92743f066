#pragma once

#include <memory>

#include "pelorin-client/pelorinv1/generated/monitoring_options.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/generated/results_r_v_models.h"
#include "pelorin-client/pelorinv1/generated/server_options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "platform/cli/flags.h"
#include "plugin/commands/pelorinv1/utilities.h"

namespace plugin::commands::pelorinv1 {

// The module identifier that, with a slash and the plug-in version, names the plug-in in the
// X-Original-User-Agent header of every request.
inline constexpr const char* kPluginModuleIdentifier =
    "halcyr.io/plugins/pelorin-halcyr-cli-plugin";
// The service name under which credentials and settings are read.
inline constexpr const char* kServiceName = "pelorin";

// Sets up the one database client of the process before a command sends its request.
class ServiceCommandHelper {
 public:
  // Credentials, the client from external configuration, the host's settings and the default
  // header; every failure is reported and ends the process. The flag set is not read.
  void InitializeServiceInstance(platform::cli::FlagSet& flags);

  std::shared_ptr<Utilities> utils;
};

// The one helper of the process.
extern ServiceCommandHelper Service;
// The one database client of the process, set by InitializeServiceInstance.
extern std::shared_ptr<pelorin_client::pelorinv1::PelorinV1> ServiceInstance;

// Stores the utilities in Service.
void InitializeService(std::shared_ptr<Utilities> utils);

}  // namespace plugin::commands::pelorinv1
