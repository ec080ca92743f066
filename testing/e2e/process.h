#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testing/hang_guard.h"

// Runs programs as separate processes with an environment made from scratch, the way a host
// starts its plug-ins: nothing of the test's own environment leaks in unless it is named.
namespace test_support::e2e {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ProcessOptions {
  std::vector<std::string> args;  // without the program name
  EnvList env;                    // the whole environment of the child
  std::string stdin_text;         // written to the child's standard input, which is then closed
  std::string cwd;                // empty: the test's working directory
  // A child still running after this long is killed, so that a hanging program fails its test
  // instead of stalling the run.
  std::chrono::seconds kill_after = kHangGuard;
};

struct ProcessResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  bool killed_for_time = false;
  long max_rss_kib = 0;  // the child's peak resident memory in KiB
  std::string out;
  std::string err;
};

// Starts the program, feeds its standard input, collects standard output and standard error
// separately until both close, and waits for it.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

// A process that runs in the background until Stop or destruction. Its standard output is a
// pipe read through ReadLine; its standard error goes to a file.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // False when the program could not be started.
  bool Start(const std::string& program, const ProcessOptions& options,
             const std::string& stderr_path);
  // One line of standard output without its line break; false on end of output or when no
  // line arrives in time.
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout);
  // SIGTERM, then waits; SIGKILL when it does not end within a few seconds.
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
};

// The environment of this test process under the given name, or empty.
std::string Getenv(const char* name);

}  // namespace test_support::e2e
