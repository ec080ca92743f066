#pragma once

#include <chrono>

namespace platform::http {

// The overall time limit of the clients that fetch tokens: limit itself. In a build with test
// hooks (PELORIN_TEST_HOOKS), PELORIN_TEST_TOKEN_TIMEOUT_MS, when it holds a positive number of
// milliseconds below limit, takes its place, so that the tests of a silent token service end
// after a short limit instead of the whole one. It only ever shortens a limit: none (zero) stays
// none.
std::chrono::milliseconds TokenTimeout(std::chrono::milliseconds limit);

}  // namespace platform::http
