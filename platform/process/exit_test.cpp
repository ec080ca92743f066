#include "platform/process/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace platform::process {
namespace {

TEST(ExitTest, ReplacedFunctionReceivesStatusAndIsRestored) {
  std::vector<int> seen;
  {
    ScopedExitFunction scoped([&](int status) { seen.push_back(status); });
    Exit(2);
    Exit(0);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 0}));
  // The default is back: a fresh replacement sees the previous one as empty.
  ExitFunction previous = SetExitFunction([](int) {});
  EXPECT_FALSE(previous);
  SetExitFunction(nullptr);
}

TEST(ExitTest, MessageGoesToStandardErrorBeforeExit) {
  testing::internal::CaptureStderr();
  int status = -1;
  {
    ScopedExitFunction scoped([&](int s) { status = s; });
    ExitWithMessage("Could not load asset 'x': gone", 2);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not load asset 'x': gone\n");
  EXPECT_EQ(status, 2);
}

// The real exit in a child process: text still in the stdio buffer reaches the pipe.
TEST(ExitTest, DefaultExitFlushesBufferedOutput) {
  test_support::ChildOutcome child = test_support::RunInChild([](int pipe_fd) {
    dup2(pipe_fd, STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::fputs("pending", stdout);
    Exit(3);
    _exit(99);  // not reached
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 3);
  EXPECT_EQ(child.output, "pending");
}

}  // namespace
}  // namespace platform::process
