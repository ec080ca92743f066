/*
 * Checks that a sender given the wrong kind of option record aborts with a message naming the type
 * it expected.
 */
#include "plugin/commands/pelorinv1/request_sender.h"

#include <gtest/gtest.h>

#include <memory>

#include "pelorin-client/pelorinv1/generated/monitoring_options.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/generated/results_r_v_models.h"
#include "pelorin-client/pelorinv1/generated/server_options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "plugin/commands/pelorinv1/service_command_helper.h"

namespace plugin::commands::pelorinv1 {
namespace {

namespace client = pelorin_client::pelorinv1;

TEST(RequestSenderDeathTest, AnOptionRecordOfAnotherTypeStopsTheProgram) {
  // A client is set up so that the death can only come from the record check. No request goes out,
  // since OptionsOf aborts before the client is used.
  ServiceInstance = client::NewPelorinV1(client::PelorinV1Options{"", "http://127.0.0.1:1",
                                                                  core::NewNoAuthAuthenticator()})
                        .value;
  GetCapacityThroughputInformationRequestSender sender;
  auto wrong = std::make_shared<client::GetTrevalonEventsOptions>();
  EXPECT_DEATH((void)sender.Send(std::any(wrong)),
               "expected an option record of type GetCapacityThroughputInformationOptions");
  // Covers a value that is not a shared_ptr at all.
  EXPECT_DEATH((void)sender.Send(std::any(42)), "expected an option record");
  // Clears the global so that later tests do not inherit this client.
  ServiceInstance = nullptr;
}

}  // namespace
}  // namespace plugin::commands::pelorinv1
