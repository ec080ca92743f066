/*
 * Forks a child that writes into a pipe, collects that text in the parent and then reaps the
 * child.
 */
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

namespace test_support {

ChildOutcome RunInChild(const std::function<void(int pipe_fd)>& child) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return outcome;
  }
  // Flushed before the fork, or buffered text would be copied into the child and could appear
  // twice.
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  // While the parent held this end open, the read loop would never see the end of the pipe.
  close(fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    close(fds[0]);
    return outcome;
  }
  char buffer[256];
  ssize_t n;
  // Drained before waitpid, since a child that fills the pipe blocks until someone reads.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (waitpid(pid, &outcome.status, 0) != pid) outcome.status = -1;
  return outcome;
}

}  // namespace test_support
