/*
 * Creates the process-wide database client. One configuration read feeds the authenticator, the
 * client and the host's settings in that order, and each failure is passed to HandleError and
 * leaves the function early. ServiceInstance is assigned only at the end, which lets BeginRun
 * detect a failed setup by clearing it first.
 */
#include "plugin/commands/pelorinv1/service_command_helper.h"

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "plugin/version/version.h"

namespace plugin::commands::pelorinv1 {

namespace client = pelorin_client::pelorinv1;

ServiceCommandHelper Service;
std::shared_ptr<client::PelorinV1> ServiceInstance;

void InitializeService(std::shared_ptr<Utilities> utils) { Service.utils = std::move(utils); }

void ServiceCommandHelper::InitializeServiceInstance(platform::cli::FlagSet& /*flags*/) {
  // The credentials file, the environment and the service binding, read once for all three steps.
  const core::ExternalConfig config = core::ExternalConfig::Read();
  auto authenticator = utils->GetAuthenticator(kServiceName, config);
  if (authenticator.error) {
    utils->HandleError(authenticator.error, i18n::T("credentials-error"));
    return;
  }

  client::PelorinV1Options options;
  // Must be in place before the client is created from these options.
  options.Authenticator = authenticator.value;

  const std::string heading = i18n::T("config-error");
  auto service = client::NewPelorinV1UsingExternalConfig(&options, config);
  if (service.error) {
    utils->HandleError(service.error, heading);
    return;
  }
  platform::error::Error err =
      utils->PostProcessServiceConfiguration(*service.value->Service, kServiceName, config);
  if (err) {
    utils->HandleError(err, heading);
    return;
  }

  core::HeaderMap headers;
  headers["X-Original-User-Agent"] = {
      fmt::format("{}/{}", kPluginModuleIdentifier, version::GetPluginVersion().String())};
  // Done before the client is published below, so commands do not see it without the header.
  service.value->SetDefaultHeaders(std::move(headers));

  ServiceInstance = service.value;
}

}  // namespace plugin::commands::pelorinv1
