/*
 * Writes go through a chain of steps: symbolic links are resolved to a final target, the target's
 * kind and permissions are checked, the data goes to a temporary file beside it, and a rename puts
 * that file in place. A failure after the temporary file is made removes it before returning.
 * Errors carry the path the caller passed, even when a link's target or the temporary file caused
 * them. Reading is left to the platform layer, with errno values turned into flags here.
 */
#include "host-kit/common/file_helpers/file_helpers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/io/file.h"

namespace host_kit::common::file_helpers {
namespace {

using platform::error::Error;

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// A directory, a pipe, a device or a socket where a file of data was expected.
Error NotRegularFile(std::string_view path) {
  return Error(fmt::format("open {}: not a regular file", path));
}

// Gives "." for "config.json", "/" for "/config.json" and "a/b" for "a/b/config.json", so the
// result can be joined to a name with a slash.
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at path until a path that is not a link (or does not exist).
Error ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // A loop of links would never end, so the 41st link in a chain is refused.
    if (hops >= 40) return PathError("open", path, ELOOP);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n < 0) return PathError("readlink", current, errno);
    std::string link(buf, static_cast<size_t>(n));
    // A relative link counts from the folder that holds it: "a/link" naming "b/f" becomes "a/b/f".
    current = (!link.empty() && link[0] == '/') ? link : DirOf(current) + "/" + link;
  }
  *target = current;
  return Error();
}

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Error MakeDirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Error();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", dir, ENOTDIR);
  }
  size_t pos = 0;
  while (pos != std::string::npos) {
    // For "a/b/c" the parts are "a", "a/b" and "a/b/c"; searching from pos + 1 skips a leading
    // slash.
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (::mkdir(part.c_str(), mode) != 0) {
      int err = errno;
      if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return PathError("mkdir", part, err);
    }
  }
  return Error();
}

Error ReadWholeFile(const std::string& path, size_t max_bytes, std::string* out, bool* not_found,
                    bool* permission_denied) {
  int open_errno = 0;
  Error err = platform::io::ReadRegularFile(path, max_bytes, out, &open_errno);
  // Both flags are overwritten on success too, so callers need not reset them.
  if (not_found) *not_found = open_errno == ENOENT;
  if (permission_denied) *permission_denied = open_errno == EACCES || open_errno == EPERM;
  return err;
}

Error SafeWriteFile(const std::string& path, std::string_view data, mode_t new_file_mode) {
  std::string target;
  if (Error err = ResolveLinks(path, &target)) return err;

  mode_t mode = new_file_mode;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return PathError("open", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return NotRegularFile(path);
    // The old file must be writable, as it would have to be for rewriting it in place.
    if (::access(target.c_str(), W_OK) != 0) return PathError("open", path, errno);
    // Drops the file type bits: 0100640 becomes 0640.
    mode = st.st_mode & 07777;
  }

  std::string temp = DirOf(target) + "/." + BaseOf(target) + ".tmp-XXXXXX";
  // mkstemp replaces the X characters in temp itself, which then holds the name that unlink and
  // rename need.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return PathError("open", path, errno);
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return PathError(op, path, err);
  };
  // mkstemp creates the file for its owner only, and fchmod sets the wanted bits regardless of the
  // umask.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (exists) {
    // Keeps the owner when the process may (it may not unless it owns the file or is root).
    [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
  }
  if (Error err = WriteAll(fd, data)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Error(fmt::format("write {}: {}", path, err.Message()));
  }
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    // Saved first because unlink may change errno; the descriptor must not be closed again, so
    // fail is not used.
    int err = errno;
    ::unlink(temp.c_str());
    return PathError("close", path, err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return PathError("rename", path, err);
  }
  return Error();
}

}  // namespace host_kit::common::file_helpers
