#pragma once

#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "platform/error/error.h"

namespace emulator {

// The command line of pelorin-emulator, without the program name.
struct Arguments {
  Options options;
  bool log_requests = false;
  bool help = false;
};

// Secrets may also come from the environment, so that they stay out of the process list:
// PELORIN_EMULATOR_BASIC (user:password) and PELORIN_EMULATOR_BEARER (token). A flag wins.
[[nodiscard]] platform::error::Outcome<Arguments> ParseArguments(
    const std::vector<std::string>& args);

// The text that --help prints.
std::string UsageText();

}  // namespace emulator
