/*
 * Declares what is needed to build the group or a single command. Assembly takes two steps: a
 * New...Runner function joins the shared utilities and a request sender into a runner, and a
 * Get...Command function wraps that runner in a command. Parsing then writes flag values into the
 * runner's public fields, and Run reads them afterwards. Passing in the sender lets a command be
 * built with another RequestSender implementation.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/error/error.h"
#include "plugin/commands/pelorinv1/request_sender.h"
#include "plugin/commands/pelorinv1/utilities.h"

// The group "classic" and its five service commands. Each command has a builder (use text,
// texts, flags, annotations), a runner (its flag values and steps) and a request sender.
namespace plugin::commands::pelorinv1 {

// The group with its persistent flags, pre-run step and five commands.
std::unique_ptr<platform::cli::Command> GetPelorinV1Command(std::shared_ptr<Utilities> utils);

// Both pointers must be set before Run, which dereferences them without a check; the New function
// fills them in.
class GetCapacityThroughputInformationCommandRunner {
 public:
  // The positional arguments are ignored. The returned Error is empty on each path, since failures
  // are reported through utils instead.
  platform::error::Error Run(platform::cli::Command& cmd, const std::vector<std::string>& args);

  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<Utilities> utils;
};

class PutCapacityThroughputConfigurationCommandRunner {
 public:
  platform::error::Error Run(platform::cli::Command& cmd, const std::vector<std::string>& args);

  // Bound to --blocks by the command builder, which keeps this field's address. Its 0 may mean
  // "not given", so Run consults the flag set before using it.
  int64_t Blocks = 0;
  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<Utilities> utils;
};

// Carries no flag values, so a run depends only on the sender, the utilities and the process-wide
// client.
class GetTrevalonEventsCommandRunner {
 public:
  platform::error::Error Run(platform::cli::Command& cmd, const std::vector<std::string>& args);

  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<Utilities> utils;
};

class PostTrevalonEventsCommandRunner {
 public:
  platform::error::Error Run(platform::cli::Command& cmd, const std::vector<std::string>& args);

  // Filled from --types during parsing and copied into the option record only if the flag was set.
  std::vector<std::string> Types;
  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<Utilities> utils;
};

// Follows the same steps as the other read runners and differs in its option record and facts.
class GetCurrentThroughputInformationCommandRunner {
 public:
  platform::error::Error Run(platform::cli::Command& cmd, const std::vector<std::string>& args);

  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<Utilities> utils;
};

std::shared_ptr<GetCapacityThroughputInformationCommandRunner>
NewGetCapacityThroughputInformationCommandRunner(std::shared_ptr<Utilities> utils,
                                                 std::shared_ptr<RequestSender> sender);
// The sender must accept a PutCapacityThroughputConfigurationOptions record.
std::shared_ptr<PutCapacityThroughputConfigurationCommandRunner>
NewPutCapacityThroughputConfigurationCommandRunner(std::shared_ptr<Utilities> utils,
                                                   std::shared_ptr<RequestSender> sender);
std::shared_ptr<GetTrevalonEventsCommandRunner> NewGetTrevalonEventsCommandRunner(
    std::shared_ptr<Utilities> utils, std::shared_ptr<RequestSender> sender);
std::shared_ptr<PostTrevalonEventsCommandRunner> NewPostTrevalonEventsCommandRunner(
    std::shared_ptr<Utilities> utils, std::shared_ptr<RequestSender> sender);
std::shared_ptr<GetCurrentThroughputInformationCommandRunner>
NewGetCurrentThroughputInformationCommandRunner(std::shared_ptr<Utilities> utils,
                                                std::shared_ptr<RequestSender> sender);

// The command builders; each command keeps its runner alive.
std::unique_ptr<platform::cli::Command> GetGetCapacityThroughputInformationCommand(
    std::shared_ptr<GetCapacityThroughputInformationCommandRunner> runner);
// Use one runner per command: two commands built on the same runner would write their --blocks
// values into the same field.
std::unique_ptr<platform::cli::Command> GetPutCapacityThroughputConfigurationCommand(
    std::shared_ptr<PutCapacityThroughputConfigurationCommandRunner> runner);
std::unique_ptr<platform::cli::Command> GetGetTrevalonEventsCommand(
    std::shared_ptr<GetTrevalonEventsCommandRunner> runner);
// Binds --types to the runner's Types field, so the same one-runner-per-command rule holds.
std::unique_ptr<platform::cli::Command> GetPostTrevalonEventsCommand(
    std::shared_ptr<PostTrevalonEventsCommandRunner> runner);
std::unique_ptr<platform::cli::Command> GetGetCurrentThroughputInformationCommand(
    std::shared_ptr<GetCurrentThroughputInformationCommandRunner> runner);

}  // namespace plugin::commands::pelorinv1
