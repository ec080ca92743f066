#pragma once

#include <functional>
#include <string_view>

namespace platform::process {

// Ends the process. Every exit of the program goes through here so that output is flushed first
// and tests can put a recorder in place of the real exit.
using ExitFunction = std::function<void(int status)>;

// Flushes standard output and standard error (stdio and iostreams), then calls the current exit
// function. The default one ends the process with the status. When a test has put in a function
// that returns, Exit returns too and the caller carries on; callers are written so that this is
// safe. May be called from any thread.
void Exit(int status);

// Writes the message and a line feed to standard error, then Exit(status). For unrecoverable
// stops (status 2).
void ExitWithMessage(std::string_view message, int status);

// Puts in a new exit function and returns the one it replaces. An empty function restores the
// default.
ExitFunction SetExitFunction(ExitFunction exit_function);

// Replaces the exit function for the lifetime of the object (tests).
class ScopedExitFunction {
 public:
  explicit ScopedExitFunction(ExitFunction exit_function)
      : previous_(SetExitFunction(std::move(exit_function))) {}
  ~ScopedExitFunction() { SetExitFunction(std::move(previous_)); }
  ScopedExitFunction(const ScopedExitFunction&) = delete;
  ScopedExitFunction& operator=(const ScopedExitFunction&) = delete;

 private:
  ExitFunction previous_;
};

}  // namespace platform::process
