#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "testing/hang_guard.h"

// Test support: a real pseudo-terminal pair for tests of prompts and hidden input.
namespace test_support {

// The terminal side (slave) is what the code under test reads; the controller side (master) is
// where the test types and sees what the terminal echoes.
class PseudoTerminal {
 public:
  PseudoTerminal();  // fails the current test when no pseudo-terminal can be opened
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int terminal_fd() const { return slave_; }
  int controller_fd() const { return master_; }

  // Types the text as a user would (written to the controller side).
  void Type(std::string_view text) const;

  // Everything the terminal has sent back so far (echoes), without waiting for more.
  std::string Drain() const;

  // Whether the terminal echoes input now.
  bool EchoOn() const;

  // Waits until the terminal's echo flag equals want; false when the time passed first.
  bool WaitForEcho(bool want, std::chrono::milliseconds limit = kHangGuard) const;

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Runs read on a thread of its own while it reads hidden input from pty, interrupts the process
// (SIGINT) once the terminal stops echoing, and checks that the process exit (replaced for the
// time) is called with status 2 after the terminal echoes again. The replaced exit returns, so
// the read goes on: finish is then typed to let it end.
void ExpectInterruptRestoresEchoAndExitsWithTwo(const PseudoTerminal& pty,
                                                const std::function<void()>& read,
                                                std::string_view finish);

}  // namespace test_support
