#include "platform/process/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace platform::process {
namespace {

// What descriptor fd is now: "kept" (the file it held before, when it was left open), "null"
// (/dev/null, opened for reading as 0 and for writing as 1 and 2), "closed", or "other".
std::string Kind(int fd, const struct stat& before, bool was_closed) {
  struct stat st {
  }, null{};
  if (::fstat(fd, &st) != 0) return "closed";
  if (!was_closed) {
    return st.st_dev == before.st_dev && st.st_ino == before.st_ino ? "kept" : "other";
  }
  if (::stat("/dev/null", &null) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null.st_rdev) {
    return "other";
  }
  const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  return mode == (fd == 0 ? O_RDONLY : O_WRONLY) ? "null" : "null, opened in another mode";
}

TEST(OpenClosedStandardStreamsTest, FillsTheClosedOnesWithTheNullDevice) {
  struct Row {
    const char* name;
    std::vector<int> closed;
    std::string want;  // the kind of 0, 1 and 2, then where a file opened next goes
  };
  const Row rows[] = {
      {"none closed", {}, "kept kept kept above 2"},
      {"input", {0}, "null kept kept above 2"},
      {"output", {1}, "kept null kept above 2"},
      {"error", {2}, "kept kept null above 2"},
      {"output and error", {1, 2}, "kept null null above 2"},
      {"input and error", {0, 2}, "null kept null above 2"},
      {"all three", {0, 1, 2}, "null null null above 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ChildOutcome child = test_support::RunInChild([&](int pipe_fd) {
      // The pipe must not take a standard descriptor's number itself.
      const int report = ::fcntl(pipe_fd, F_DUPFD_CLOEXEC, 10);
      struct stat before[3] = {};
      for (int fd = 0; fd <= 2; ++fd) ::fstat(fd, &before[fd]);
      for (int fd : row.closed) ::close(fd);
      OpenClosedStandardStreams();
      std::string seen;
      for (int fd = 0; fd <= 2; ++fd) {
        const bool was_closed =
            std::find(row.closed.begin(), row.closed.end(), fd) != row.closed.end();
        seen += Kind(fd, before[fd], was_closed) + " ";
      }
      const int next = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
      seen += next > 2 ? "above 2" : "at " + std::to_string(next);
      (void)!::write(report, seen.data(), seen.size());
      _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(child.output, row.want);
  }
}

}  // namespace
}  // namespace platform::process
