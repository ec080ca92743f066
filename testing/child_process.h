#pragma once

#include <functional>
#include <string>

// Test support: code run in a forked child process, for what must not touch the test process
// (its standard streams, its exit).
namespace test_support {

struct ChildOutcome {
  std::string output;  // what the child wrote into the pipe it was handed
  int status = -1;     // the child's wait status (see WIFEXITED); -1 when it could not be waited
};

// Forks and runs child(pipe_fd) in the child, pipe_fd being the write end of a pipe whose other
// end the parent reads to its end; the child exits with status 0 when child returns.
ChildOutcome RunInChild(const std::function<void(int pipe_fd)>& child);

}  // namespace test_support
