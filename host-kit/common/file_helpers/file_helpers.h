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

// Reads the whole file into *out. The error's text names the path and the cause; not_found and
// permission_denied (when given) tell the two causes that callers treat apart.
[[nodiscard]] platform::error::Error ReadWholeFile(const std::string& path, std::string* out,
                                                   bool* not_found = nullptr,
                                                   bool* permission_denied = nullptr);

// Replaces the content of the file at path with data so that the file is never seen half
// written: the bytes go to a new file in the same folder, which is then renamed over the old one.
// A symbolic link at path is followed, so the file it names is replaced and the link stays. An
// existing file keeps its permission bits; a new one gets new_file_mode. A file that may not be
// written is refused as an in-place write would be. The folder is not created.
[[nodiscard]] platform::error::Error SafeWriteFile(const std::string& path, std::string_view data,
                                                   mode_t new_file_mode);

}  // namespace host_kit::common::file_helpers
