#include "platform/process/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::fputs("pending", stdout);
    Exit(3);
    _exit(99);  // not reached
  }
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 3);
  EXPECT_EQ(got, "pending");
}

}  // namespace
}  // namespace platform::process
