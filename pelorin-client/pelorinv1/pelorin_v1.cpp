/*
 * Builds the client and passes its settings on to the base service it holds. Plain construction
 * starts from a fallback URL and replaces it with the caller's if one is given. Construction from
 * external configuration first fills in a missing service name and authenticator, then builds the
 * client the plain way, and applies the configured settings last, apart from an explicit URL. The
 * forwarding methods use Service without a null check, so they need a client that has one.
 */
#include "pelorin-client/pelorinv1/pelorin_v1.h"

#include <utility>

#include "pelorin-client/auth/authenticator_factory.h"

namespace pelorin_client::pelorinv1 {

platform::error::Outcome<std::shared_ptr<PelorinV1>> NewPelorinV1(const PelorinV1Options& options) {
  auto serviceOptions = std::make_shared<core::ServiceOptions>();
  serviceOptions->URL = FallbackServiceURL;
  serviceOptions->Authenticator = options.Authenticator;
  serviceOptions->EnableGzipCompression = true;
  auto service = core::NewBaseService(serviceOptions);
  if (service.error) return {nullptr, service.error};
  if (!options.URL.empty()) {
    // A refused URL discards the service, so no half-configured client leaves this function.
    if (auto err = service.value->SetServiceURL(options.URL)) return {nullptr, err};
  }
  auto client = std::make_shared<PelorinV1>();
  client->Service = std::move(service.value);
  return {std::move(client), platform::error::Error()};
}

platform::error::Outcome<std::shared_ptr<PelorinV1>> NewPelorinV1UsingExternalConfig(
    PelorinV1Options* options) {
  return NewPelorinV1UsingExternalConfig(options, core::ExternalConfig::Read());
}

platform::error::Outcome<std::shared_ptr<PelorinV1>> NewPelorinV1UsingExternalConfig(
    PelorinV1Options* options, const core::ExternalConfig& config) {
  if (options == nullptr) return {nullptr, platform::error::Error("options cannot be nil")};
  // The defaults are written into the caller's options and stay there after the call, as does the
  // authenticator below.
  if (options->ServiceName.empty()) options->ServiceName = FallbackServiceName;
  if (options->Authenticator == nullptr) {
    // The database's own factory: the session-cookie login besides the core's schemes.
    auto authenticator =
        pelorin_client::auth::GetAuthenticatorFromEnvironment(config, options->ServiceName);
    if (authenticator.error) return {nullptr, authenticator.error};
    options->Authenticator = std::move(authenticator.value);
  }
  auto client = NewPelorinV1(*options);
  if (client.error) return {nullptr, client.error};
  if (auto err = client.value->Service->ConfigureService(config, options->ServiceName)) {
    // From here on a failure comes with a non-null client, so callers must test the error and not
    // the pointer.
    return {std::move(client.value), err};
  }
  if (!options->URL.empty()) {
    // Already applied during construction, but ConfigureService ran since then and may have set
    // another URL; repeating it lets the explicit one win.
    auto err = client.value->SetServiceURL(options->URL);
    return {std::move(client.value), err};
  }
  return client;
}

std::shared_ptr<PelorinV1> Clone(const std::shared_ptr<PelorinV1>& client) {
  if (client == nullptr) return nullptr;
  return client->Clone();
}

std::shared_ptr<PelorinV1> PelorinV1::Clone() const {
  auto clone = std::make_shared<PelorinV1>();
  // The service is cloned rather than shared, and a client without one can still be cloned.
  clone->Service = Service != nullptr ? Service->Clone() : nullptr;
  return clone;
}

platform::error::Error PelorinV1::SetServiceURL(std::string url) {
  return Service->SetServiceURL(std::move(url));
}

std::string PelorinV1::GetServiceURL() const { return Service->GetServiceURL(); }

void PelorinV1::SetDefaultHeaders(std::shared_ptr<core::HeaderMap> headers) {
  Service->SetDefaultHeaders(std::move(headers));
}

void PelorinV1::SetDefaultHeaders(core::HeaderMap headers) {
  Service->SetDefaultHeaders(std::move(headers));
}

void PelorinV1::SetEnableGzipCompression(bool enableGzip) {
  Service->SetEnableGzipCompression(enableGzip);
}

bool PelorinV1::GetEnableGzipCompression() const { return Service->GetEnableGzipCompression(); }

void PelorinV1::EnableRetries(int maxRetries, core::Duration maxRetryInterval) {
  Service->EnableRetries(maxRetries, maxRetryInterval);
}

void PelorinV1::DisableRetries() { Service->DisableRetries(); }

}  // namespace pelorin_client::pelorinv1
