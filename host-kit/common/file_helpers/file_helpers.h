#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error/error.h"

// Small file-system helpers shared by the kit's configuration stores.
namespace host_kit::common::file_helpers {

// True when the status of path can be read (a file, a directory or anything else); false on any
// error, also when reading the status is refused.
bool FileExists(const std::string& path);

// Creates dir and every missing parent with the given permission bits. An existing directory is
// no error.
[[nodiscard]] platform::error::Error MakeDirAll(const std::string& dir, mode_t mode);

// Reads the whole file into *out, at most max_bytes of it. The file is opened without waiting
// (a named pipe without a writer, a terminal) and, after links are followed, must be a regular
// file: a directory, a pipe or a device is refused before anything is read. A file that turns out
// longer than max_bytes while it is read (its size is not trusted) is refused once max_bytes + 1
// bytes have come, and *out is left empty. The error's text names the path and the cause;
// not_found and permission_denied (when given) tell the two causes that callers treat apart.
[[nodiscard]] platform::error::Error ReadWholeFile(const std::string& path, size_t max_bytes,
                                                   std::string* out, bool* not_found = nullptr,
                                                   bool* permission_denied = nullptr);

// Replaces the content of the file at path with data so that the file is never seen half
// written: the bytes go to a new file in the same folder, which is then renamed over the old one.
// A symbolic link at path is followed, so the file it names is replaced and the link stays. An
// existing file keeps its permission bits; a new one gets new_file_mode. A file that may not be
// written is refused as an in-place write would be, and so is anything there that is not a
// regular file (a directory, a pipe, a device): it is never replaced. The folder is not created.
[[nodiscard]] platform::error::Error SafeWriteFile(const std::string& path, std::string_view data,
                                                   mode_t new_file_mode);

}  // namespace host_kit::common::file_helpers
