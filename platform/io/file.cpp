/*
 * Reads a file whole into a string under a byte limit. Both public functions run the same routine
 * and differ in one flag, which decides whether the null device counts as an empty file. That
 * routine opens the path, judges the open descriptor by its type and size, then reads and counts
 * until the end. A failure after the open leaves through one lambda that closes the descriptor and
 * empties the output.
 */
#include "platform/io/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::io {
namespace {

error::Error PathError(std::string_view op, std::string_view path, int err) {
  return error::Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

error::Error TooLarge(std::string_view path, size_t max_bytes) {
  return error::Error(
      fmt::format("read {}: the file is larger than {} bytes, the most this program reads of it",
                  path, max_bytes));
}

// True when st is the null device: a character device with the device number of /dev/null.
bool IsNullDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat null_device {};
  // st_rdev identifies the device behind a node, whatever path led to it. A failed stat gives
  // false, and ReadFile then refuses the file as not regular.
  return ::stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
         null_device.st_rdev == st.st_rdev;
}

error::Error ReadFile(const std::string& path, size_t max_bytes, std::string* out, int* open_errno,
                      bool null_device_is_empty) {
  out->clear();
  if (open_errno != nullptr) *open_errno = 0;
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (open_errno != nullptr) *open_errno = err;
    return PathError("open", path, err);
  }
  auto fail = [&](error::Error err) {
    ::close(fd);
    out->clear();
    return err;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(PathError("stat", path, errno));
  if (null_device_is_empty && IsNullDevice(st)) {
    ::close(fd);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(error::Error(fmt::format("open {}: not a regular file", path)));
  }
  // A size over the bound is refused unread; the count below catches the sizes that are wrong.
  if (static_cast<uintmax_t>(st.st_size) > max_bytes) return fail(TooLarge(path, max_bytes));
  // Reserved only after the bound check, so a huge reported size cannot cause a huge allocation.
  out->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    // One byte past the bound is enough to know the file is too large.
    const size_t want = std::min(sizeof buffer, max_bytes + 1 - out->size());
    // With max_bytes 100 and 100 bytes held, want is 1: a read of 0 accepts the file, a read of 1
    // makes 101 and refuses it.
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > max_bytes) return fail(TooLarge(path, max_bytes));
  }
  ::close(fd);
  return {};
}

}  // namespace

error::Error ReadRegularFile(const std::string& path, size_t max_bytes, std::string* out,
                             int* open_errno) {
  return ReadFile(path, max_bytes, out, open_errno, /*null_device_is_empty=*/false);
}

error::Error ReadRegularFileOrNull(const std::string& path, size_t max_bytes, std::string* out,
                                   int* open_errno) {
  return ReadFile(path, max_bytes, out, open_errno, /*null_device_is_empty=*/true);
}

}  // namespace platform::io
