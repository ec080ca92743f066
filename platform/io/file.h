#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.h"

// Reading a small file of data whole, safely against what a path may name instead: a named pipe
// or a terminal (which would hold the reader for ever), a device such as /dev/zero (which never
// ends), a directory, or a file far larger than any the reader expects.
namespace platform::io {

// Reads the regular file at path (symbolic links followed) into *out, at most max_bytes of it.
// The file is opened without waiting and checked on the open descriptor, so that nothing can be
// swapped in between. The bytes are counted as they are read: a size that lies (files of the
// process file system say 0) or a file that grows cannot take more than max_bytes + 1 bytes.
// Failure texts, each naming the file:
//   open <path>: <system error>        (open_errno, when given, receives the error number)
//   open <path>: not a regular file
//   read <path>: the file is larger than <max_bytes> bytes, the most this program reads of it
//   stat|read <path>: <system error>
// *out is empty after a failure.
[[nodiscard]] error::Error ReadRegularFile(const std::string& path, size_t max_bytes,
                                           std::string* out, int* open_errno = nullptr);

// ReadRegularFile, except that the null device (/dev/null, or a link to it: a character device
// with its device number) reads as an empty file. For files that a user may point at /dev/null
// to say "none"; readers that also write the file back keep refusing it through ReadRegularFile.
[[nodiscard]] error::Error ReadRegularFileOrNull(const std::string& path, size_t max_bytes,
                                                 std::string* out, int* open_errno = nullptr);

}  // namespace platform::io
