#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/authenticator.h"
#include "core/base_service.h"
#include "core/detailed_response.h"
#include "core/external_config.h"
#include "core/result.h"
#include "pelorin-client/pelorinv1/generated/forward.h"
#include "pelorin-client/pelorinv1/operation_call.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/io/reader.h"

// The client of the Pelorin database service's HTTP interface.
namespace pelorin_client::pelorinv1 {

// The name under which the external configuration is read when the options name none.
inline constexpr const char* FallbackServiceName = "pelorin";
// The service URL of a new client until the options or the configuration give another.
inline constexpr const char* FallbackServiceURL = "http://localhost:5984";

struct PelorinV1Options {
  // Empty means FallbackServiceName.
  std::string ServiceName;
  // Empty leaves the configured URL or the fallback.
  std::string URL;
  std::shared_ptr<core::Authenticator> Authenticator;
};

// Every operation is a method; the two entry points of each run the same recipe, the plain one
// with a background context that never ends. The client holds no state besides its base
// service; calls may run on several threads as long as nobody changes the settings meanwhile.
class PelorinV1 {
 public:
  std::shared_ptr<core::BaseService> Service;

  // A client with its own copy of the service options, sharing the default headers, the HTTP
  // client and the user agent.
  std::shared_ptr<PelorinV1> Clone() const;

  [[nodiscard]] platform::error::Error SetServiceURL(std::string url);
  std::string GetServiceURL() const;
  // Added to every request by the base service. The map is shared, not copied.
  void SetDefaultHeaders(std::shared_ptr<core::HeaderMap> headers);
  void SetDefaultHeaders(core::HeaderMap headers);
  void SetEnableGzipCompression(bool enableGzip);
  bool GetEnableGzipCompression() const;
  void EnableRetries(int maxRetries, core::Duration maxRetryInterval);
  void DisableRetries();

#include "pelorin-client/pelorinv1/generated/operations.inc"
};

// A client from explicit options (only read): fallback URL, the options' authenticator,
// compression on, then the options' URL when not empty.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<PelorinV1>> NewPelorinV1(
    const PelorinV1Options& options);

// A client from the external configuration. Writes the fallback service name and the
// configured authenticator into the caller's options when they are not set. A failure of the
// configuration step returns the client beside the error.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<PelorinV1>> NewPelorinV1UsingExternalConfig(
    PelorinV1Options* options);
// The same over sources already read: the authenticator and the service settings both come from
// config.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<PelorinV1>> NewPelorinV1UsingExternalConfig(
    PelorinV1Options* options, const core::ExternalConfig& config);

// An absent client gives an absent clone.
std::shared_ptr<PelorinV1> Clone(const std::shared_ptr<PelorinV1>& client);

}  // namespace pelorin_client::pelorinv1
