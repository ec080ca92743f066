#include "platform/io/write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform::io {
namespace {

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool SigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// A pipe whose reader has gone: the writes fail, the process goes on (it would end by SIGPIPE
// otherwise), no SIGPIPE is left pending for a later unblock to deliver, and the thread's mask is
// as it was.
TEST(WriteWithoutSigpipeTest, APipeWithoutAReaderEndsNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* file = ::fdopen(fds[1], "a");
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(SigpipeBlocked());
  WriteWithoutSigpipe(file, "first line\n");
  WriteWithoutSigpipe(file, "second line\n");
  EXPECT_FALSE(SigpipePending());
  EXPECT_FALSE(SigpipeBlocked());
  EXPECT_TRUE(std::ferror(file));
  std::fclose(file);
}

// A SIGPIPE that was pending before belongs to someone else: it stays pending.
TEST(WriteWithoutSigpipeTest, ASigpipePendingBeforeIsLeft) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &previous), 0);
  ASSERT_EQ(::raise(SIGPIPE), 0);
  ASSERT_TRUE(SigpipePending());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* file = ::fdopen(fds[1], "a");
  ASSERT_NE(file, nullptr);
  WriteWithoutSigpipe(file, "a line\n");
  EXPECT_TRUE(SigpipePending());
  EXPECT_TRUE(SigpipeBlocked());
  std::fclose(file);
  // Taken here, so that unblocking delivers nothing.
  const timespec none{};
  EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &none), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(WriteWithoutSigpipeTest, APipeWithAReaderGetsEveryByteAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* file = ::fdopen(fds[1], "a");
  ASSERT_NE(file, nullptr);
  WriteWithoutSigpipe(file, "one line\n");
  // Flushed: the bytes are in the pipe while the file is still open.
  char buf[32];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "one line\n");
  EXPECT_FALSE(std::ferror(file));
  std::fclose(file);
  ::close(fds[0]);
}

}  // namespace
}  // namespace platform::io
