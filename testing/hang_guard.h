#pragma once

#include <chrono>

// How long a test waits for something that must come before it takes it for a hang.
namespace test_support {

// What CTest gives each test before it ends it (its TIMEOUT property, set by the build from
// PELORIN_TEST_TIMEOUT).
#ifndef PELORIN_TEST_TIMEOUT_SECONDS
#error "the build sets PELORIN_TEST_TIMEOUT_SECONDS for the tests"
#endif
inline constexpr std::chrono::seconds kTestTimeout{PELORIN_TEST_TIMEOUT_SECONDS};

// The longest a test waits for one thing: a program to end, a line, a request, a peer's step.
// It only tells a hang from a slow run, so it stands far above the slowest run of any wait under
// the sanitizers on a loaded machine (a minute and more, where two free cores take 15 s), and
// well below kTestTimeout, so that a hang fails its own test with what the program printed,
// while the rest of the test still has time to run, before CTest ends the test with nothing.
inline constexpr std::chrono::seconds kHangGuard = kTestTimeout * 2 / 5;
static_assert(kHangGuard >= std::chrono::seconds(120) && kHangGuard < kTestTimeout / 2,
              "a hang guard stands far above a loaded machine's slowest run and well below "
              "the test's time-out");

}  // namespace test_support
