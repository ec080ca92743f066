/*
 * Carries out the five database operations behind the RequestSender interface. Each Send takes its
 * typed option record out of the any, calls the matching operation on the process-wide client and
 * packs the answer into a SendResult. A wrong record or a client that is not set up aborts the
 * process, while an error from the operation travels back to the caller in the SendResult.
 */
#include "plugin/commands/pelorinv1/request_sender.h"

#include <cstdio>
#include <cstdlib>

#include "pelorin-client/pelorinv1/generated/monitoring_options.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/generated/results_r_v_models.h"
#include "pelorin-client/pelorinv1/generated/server_options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "platform/context/context.h"
#include "plugin/commands/pelorinv1/service_command_helper.h"

namespace plugin::commands::pelorinv1 {
namespace {

namespace client = pelorin_client::pelorinv1;

// The option record inside options; a record of another type is a programming fault.
template <class Options>
std::shared_ptr<Options> OptionsOf(const std::any& options) {
  // The pointer form of any_cast yields null on a mismatch instead of throwing. The match is
  // exact: a raw pointer or a shared_ptr<const Options> does not qualify.
  const auto* record = std::any_cast<std::shared_ptr<Options>>(&options);
  // Covers an empty any, a value of another type and a null shared_ptr.
  if (record == nullptr || *record == nullptr) {
    std::fprintf(stderr, "request sender: expected an option record of type %s\n",
                 Options::kTypeName);
    std::abort();
  }
  return *record;
}

// BeginRun normally guarantees a client; this check stops a Send made without that step before a
// null pointer is used.
std::shared_ptr<client::PelorinV1> Client() {
  if (ServiceInstance == nullptr) {
    std::fprintf(stderr, "request sender: the service client is not set up\n");
    std::abort();
  }
  return ServiceInstance;
}

template <class Model>
SendResult FromResult(core::Result<Model> r) {
  // To read the model back, a caller must any_cast to the exact type of r.result.
  return SendResult{std::any(std::move(r.result)), std::move(r.response), std::move(r.error)};
}

}  // namespace

SendResult GetCapacityThroughputInformationRequestSender::Send(const std::any& options) {
  // The local shared_ptr keeps the record alive while the client works with the raw pointer.
  // Unpacking comes first, so a wrong record is reported ahead of a missing client.
  auto record = OptionsOf<client::GetCapacityThroughputInformationOptions>(options);
  return FromResult(Client()->GetCapacityThroughputInformationWithContext(
      platform::context::Context::Background(), record.get()));
}

SendResult PutCapacityThroughputConfigurationRequestSender::Send(const std::any& options) {
  auto record = OptionsOf<client::PutCapacityThroughputConfigurationOptions>(options);
  return FromResult(Client()->PutCapacityThroughputConfigurationWithContext(
      platform::context::Context::Background(), record.get()));
}

SendResult GetTrevalonEventsRequestSender::Send(const std::any& options) {
  auto record = OptionsOf<client::GetTrevalonEventsOptions>(options);
  return FromResult(Client()->GetTrevalonEventsWithContext(platform::context::Context::Background(),
                                                           record.get()));
}

SendResult PostTrevalonEventsRequestSender::Send(const std::any& options) {
  auto record = OptionsOf<client::PostTrevalonEventsOptions>(options);
  return FromResult(Client()->PostTrevalonEventsWithContext(
      platform::context::Context::Background(), record.get()));
}

SendResult GetCurrentThroughputInformationRequestSender::Send(const std::any& options) {
  auto record = OptionsOf<client::GetCurrentThroughputInformationOptions>(options);
  return FromResult(Client()->GetCurrentThroughputInformationWithContext(
      platform::context::Context::Background(), record.get()));
}

}  // namespace plugin::commands::pelorinv1
