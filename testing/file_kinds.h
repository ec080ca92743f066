#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_server.h"

// What can stand where a program expects a small file of data and must be refused without being
// read whole: a named pipe (opening it for reading waits for a writer), a link to an endless
// device, a directory, and a regular file one byte over the program's bound. A snapshot tells
// whether the thing was left exactly as it was.
namespace test_support {

enum class FileKind { kNamedPipe, kLinkToDevZero, kDirectory, kOversized };

inline const std::vector<FileKind>& AllFileKinds() {
  static const std::vector<FileKind> all = {FileKind::kNamedPipe, FileKind::kLinkToDevZero,
                                               FileKind::kDirectory, FileKind::kOversized};
  return all;
}

inline std::string FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kNamedPipe:
      return "NamedPipe";
    case FileKind::kLinkToDevZero:
      return "LinkToDevZero";
    case FileKind::kDirectory:
      return "Directory";
    case FileKind::kOversized:
      return "Oversized";
  }
  return "Unknown";
}

inline void PrintTo(FileKind kind, std::ostream* os) { *os << FileKindName(kind); }

// The text of an oversized file: head, then copies of pad (the last one cut), then tail, size
// bytes in all. It is written in pieces, so that a test that starts programs stays small itself
// (a started program's peak memory counts the memory of the process that started it).
struct PaddedText {
  std::string head;
  std::string pad;
  std::string tail;
  size_t size = 0;

  // The whole text in pieces: head, the padding in pieces of about 64 KiB, tail.
  void ForEachPiece(const std::function<void(std::string_view)>& f) const {
    f(head);
    std::string chunk;
    while (chunk.size() < 65536) chunk += pad;
    for (size_t left = size - head.size() - tail.size(); left > 0;) {
      size_t n = std::min(left, chunk.size());
      f(std::string_view(chunk).substr(0, n));
      left -= n;
    }
    f(tail);
  }
  std::string Text() const {
    std::string text;
    ForEachPiece([&](std::string_view piece) { text.append(piece); });
    return text;
  }
};

// A JSON object of size bytes that each configuration file would take: one setting and a
// padding text.
inline PaddedText JsonObjectOfSize(size_t size) {
  return {R"({"Locale":"de","Padding":")", "x", "\"}", size};
}

// Lines of size bytes in all: first_line, then comment lines of 1,000 bytes (the last one cut).
inline PaddedText LinesOfSize(const std::string& first_line, size_t size) {
  return {first_line + "\n", "#" + std::string(998, 'x') + "\n", "", size};
}

inline void WritePaddedFile(const std::string& path, const PaddedText& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  bool ok = true;
  text.ForEachPiece([&](std::string_view piece) {
    ok = ok && ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
  });
  ::close(fd);
  ASSERT_TRUE(ok) << path;
}

// Makes kind at path, whose folder must exist. The oversized file holds `oversized` and is dated
// in the past, so that a rewrite with the same bytes still shows.
inline void MakeFileOfKind(FileKind kind, const std::string& path,
                            const PaddedText& oversized = {}) {
  switch (kind) {
    case FileKind::kNamedPipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case FileKind::kLinkToDevZero:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
      break;
    case FileKind::kDirectory:
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
      break;
    case FileKind::kOversized: {
      ASSERT_NO_FATAL_FAILURE(WritePaddedFile(path, oversized));
      const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
      break;
    }
  }
}

// FNV-1a over a file's bytes, read in pieces.
inline uint64_t ContentHash(const std::string& path) {
  uint64_t hash = 14695981039346656037ull;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i)
      hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  }
  ::close(fd);
  return hash;
}

// The error text of a program that refuses kind at path, with bound as its most bytes: the texts
// of the configuration files and of the credentials file.
inline std::string RefusalText(FileKind kind, const std::string& path, size_t bound) {
  if (kind != FileKind::kOversized) return "open " + path + ": not a regular file";
  return "read " + path + ": the file is larger than " + std::to_string(bound) +
         " bytes, the most this program reads of it";
}

// What is at a path, without following a link there.
struct PathSnapshot {
  mode_t type = 0;  // S_IFMT bits; 0 when nothing is there
  ino_t inode = 0;
  std::string link_target;
  off_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t content_hash = 0;  // of a regular file's bytes
  size_t entries = 0;         // of a directory
  bool operator==(const PathSnapshot&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PathSnapshot& s) {
  return os << "{type " << std::oct << s.type << std::dec << ", inode " << s.inode << ", link '"
            << s.link_target << "', size " << s.size << ", mtime " << s.mtime_ns << ", hash "
            << s.content_hash << ", entries " << s.entries << "}";
}

inline PathSnapshot Snapshot(const std::string& path) {
  PathSnapshot s;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.type = st.st_mode & S_IFMT;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0) s.link_target.assign(target, static_cast<size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    s.content_hash = ContentHash(path);
  } else if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++s.entries;
      }
      ::closedir(dir);
    }
  }
  return s;
}

// Runs check once for each kind, made as `name` in a folder of its own; afterwards the thing must
// be as it was and alone in its folder.
inline void ForEachFileKind(const std::string& name, const PaddedText& oversized,
                               const std::function<void(FileKind, const std::string&)>& check) {
  for (FileKind kind : AllFileKinds()) {
    SCOPED_TRACE(FileKindName(kind));
    ScopedTempDir dir;
    const std::string path = dir.File(name);
    ASSERT_NO_FATAL_FAILURE(MakeFileOfKind(kind, path, oversized));
    const PathSnapshot before = Snapshot(path);
    check(kind, path);
    EXPECT_EQ(Snapshot(path), before);
    EXPECT_EQ(Snapshot(dir.path()).entries, 1u) << "nothing else is written in the folder";
  }
}

}  // namespace test_support
