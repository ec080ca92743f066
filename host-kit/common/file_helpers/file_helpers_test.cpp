/*
 * Runs the file helpers against real files, links and pipes in temporary folders, and checks
 * results, exact error texts and what is left on disk. An Error is true when something failed, so
 * ASSERT_FALSE around a call means that it must succeed. Write tests also count folder entries,
 * which shows whether a temporary file stayed behind.
 */
#include "host-kit/common/file_helpers/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/file_kinds.h"
#include "testing/test_server.h"

namespace host_kit::common::file_helpers {
namespace {

using test_support::FileMode;
using test_support::MakeFileOfKind;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::Snapshot;
using test_support::FileKind;
using test_support::WriteFile;

// The iterator leaves out "." and ".." but lists other names that start with a dot, so a leftover
// ".config.json.tmp-" file is counted.
size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FileExistsTest, TellsFilesFoldersAndMissingPaths) {
  ScopedTempDir dir;
  WriteFile(dir.File("f"), "x");
  EXPECT_TRUE(FileExists(dir.File("f")));
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  EXPECT_FALSE(FileExists(""));
}

TEST(MakeDirAllTest, CreatesEveryMissingParentOwnerOnly) {
  ScopedTempDir dir;
  std::string deep = dir.File("a/b/c");
  // The mode 0700 has no group or other bits, so a usual umask does not change the result checked
  // below.
  ASSERT_FALSE(MakeDirAll(deep, 0700));
  EXPECT_EQ(FileMode(dir.File("a")), 0700u);
  EXPECT_EQ(FileMode(deep), 0700u);
  EXPECT_FALSE(MakeDirAll(deep, 0700)) << "an existing folder is no error";
  WriteFile(dir.File("file"), "");
  // A plain file in the middle of the path makes mkdir fail with EEXIST, and since it is not a
  // folder the error is returned.
  EXPECT_TRUE(MakeDirAll(dir.File("file/sub"), 0700));
}

TEST(ReadWholeFileTest, TellsMissingFilesApart) {
  ScopedTempDir dir;
  std::string out;
  bool not_found = false, denied = false;
  platform::error::Error err = ReadWholeFile(dir.File("none"), 100, &out, &not_found, &denied);
  ASSERT_TRUE(err);
  EXPECT_TRUE(not_found);
  EXPECT_FALSE(denied);
  EXPECT_EQ(err.Message(), "open " + dir.File("none") + ": No such file or directory");
  // The length is given because the text holds a NUL byte, at which a plain literal would be cut
  // to "a".
  WriteFile(dir.File("f"), std::string("a\0b", 3));
  ASSERT_FALSE(ReadWholeFile(dir.File("f"), 100, &out, &not_found, &denied));
  EXPECT_EQ(out, std::string("a\0b", 3));
}

// Whatever is not a regular file of at most the bound is refused at once, names the path, leaves
// *out empty and stays as it was.
TEST(ReadWholeFileTest, RefusesWhatIsNotASmallRegularFile) {
  constexpr size_t kBound = 64;
  test_support::ForEachFileKind(
      "config.json", {"", "x", "", kBound + 1}, [&](FileKind kind, const std::string& path) {
        // The output and both flags start with the opposite of what is expected, so the checks
        // fail if the call leaves them untouched.
        std::string out = "stale";
        bool not_found = true, denied = true;
        platform::error::Error err = ReadWholeFile(path, kBound, &out, &not_found, &denied);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Message(), test_support::RefusalText(kind, path, kBound));
        EXPECT_EQ(out, "");
        EXPECT_FALSE(not_found);
        EXPECT_FALSE(denied);
      });
}

TEST(ReadWholeFileTest, ReadsAFileOfExactlyTheBoundAndCountsWhatFilesThatLieAboutTheirSizeHold) {
  ScopedTempDir dir;
  WriteFile(dir.File("f"), std::string(64, 'x'));
  std::string out;
  // A bound of 64 for 64 bytes is the largest size that passes; the test above refuses kBound + 1.
  ASSERT_FALSE(ReadWholeFile(dir.File("f"), 64, &out));
  EXPECT_EQ(out, std::string(64, 'x'));
  // A file of the process file system reports the size 0 but holds far more than 16 bytes.
  struct stat st;
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  // The case depends on this: a reader that relied on the reported size would see an empty file
  // and never reach the bound.
  ASSERT_EQ(st.st_size, 0);
  platform::error::Error err = ReadWholeFile("/proc/self/status", 16, &out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "read /proc/self/status: the file is larger than 16 bytes, the most this program "
            "reads of it");
  ASSERT_FALSE(ReadWholeFile("/proc/self/status", 1 << 20, &out));
  // Searching backwards from position 0 can only match at the start, so this checks that the text
  // begins with "Name:".
  EXPECT_EQ(out.rfind("Name:", 0), 0u) << out;
}

TEST(SafeWriteFileTest, CreatesNewFileWithGivenModeAndLeavesNoTemporaryFile) {
  ScopedTempDir dir;
  ASSERT_FALSE(SafeWriteFile(dir.File("config.json"), "{}", 0600));
  EXPECT_EQ(ReadFile(dir.File("config.json")), "{}");
  EXPECT_EQ(FileMode(dir.File("config.json")), 0600u);
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(SafeWriteFileTest, ReplacesContentAndKeepsPermissions) {
  ScopedTempDir dir;
  std::string path = dir.File("config.json");
  // The old text is longer than "new", so rewriting without truncation would leave a visible tail.
  WriteFile(path, "old content that is longer than the new one");
  // 0640 differs from the 0600 passed below, which shows that the kept mode comes from the old
  // file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_FALSE(SafeWriteFile(path, "new", 0600));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(FileMode(path), 0640u);
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(SafeWriteFileTest, FollowsSymbolicLinksAndKeepsTheLink) {
  ScopedTempDir dir;
  ASSERT_FALSE(MakeDirAll(dir.File("real"), 0700));
  WriteFile(dir.File("real/config.json"), "old");
  ASSERT_EQ(::chmod(dir.File("real/config.json").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("real/config.json", dir.File("link.json").c_str()), 0);
  // Two links in a row: link2.json leads to link.json, and that to real/config.json. Both hold
  // relative names, so each step must be joined to the folder of the link, not to the working
  // directory.
  ASSERT_EQ(::symlink("link.json", dir.File("link2.json").c_str()), 0);

  ASSERT_FALSE(SafeWriteFile(dir.File("link2.json"), "new", 0600));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.json")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link2.json")));
  EXPECT_EQ(ReadFile(dir.File("real/config.json")), "new");
  EXPECT_EQ(FileMode(dir.File("real/config.json")), 0644u);
}

TEST(SafeWriteFileTest, DanglingLinkCreatesTheFileItNames) {
  ScopedTempDir dir;
  // Here the link holds an absolute path, which replaces the current path instead of being joined
  // to a folder. Its target is missing, so resolving stops there and the write creates it.
  ASSERT_EQ(::symlink(dir.File("target.json").c_str(), dir.File("link.json").c_str()), 0);
  ASSERT_FALSE(SafeWriteFile(dir.File("link.json"), "x", 0600));
  EXPECT_EQ(ReadFile(dir.File("target.json")), "x");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.json")));
}

TEST(SafeWriteFileTest, MissingFolderIsAnErrorAndCreatesNothing) {
  ScopedTempDir dir;
  platform::error::Error err = SafeWriteFile(dir.File("no/config.json"), "x", 0600);
  ASSERT_TRUE(err);
  // The call that fails is the creation of the temporary file, yet the message names the path the
  // caller asked for.
  EXPECT_EQ(err.Message(), "open " + dir.File("no/config.json") + ": No such file or directory");
  EXPECT_EQ(EntryCount(dir.path()), 0u);
}

TEST(SafeWriteFileTest, ReadOnlyFileIsRefusedAndKept) {
  // The access check succeeds for root even on a file with mode 0400, so the refusal could not be
  // seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ScopedTempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, "keep");
  // The folder itself stays writable, so a rename over the file would work; only the explicit
  // access check refuses the write.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  platform::error::Error err = SafeWriteFile(path, "new", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + path + ": Permission denied");
  EXPECT_EQ(ReadFile(path), "keep");
}

TEST(SafeWriteFileTest, NamedPipeInPlaceOfTheFileOrBehindALinkIsRefusedAndStays) {
  ScopedTempDir dir;
  // A fatal failure inside a helper only leaves the helper, so this macro is needed to stop the
  // test when the pipe was not made.
  ASSERT_NO_FATAL_FAILURE(MakeFileOfKind(FileKind::kNamedPipe, dir.File("pipe")));
  ASSERT_EQ(::symlink("pipe", dir.File("link.json").c_str()), 0);
  for (const char* name : {"pipe", "link.json"}) {
    SCOPED_TRACE(name);
    auto before = Snapshot(dir.File(name));
    platform::error::Error err = SafeWriteFile(dir.File(name), "x", 0600);
    ASSERT_TRUE(err);
    // For link.json the message names the link, not the pipe it leads to.
    EXPECT_EQ(err.Message(), "open " + dir.File(name) + ": not a regular file");
    EXPECT_EQ(Snapshot(dir.File(name)), before);
    // The two entries are the pipe and the link.
    EXPECT_EQ(EntryCount(dir.path()), 2u) << "no temporary file is left";
  }
}

TEST(SafeWriteFileTest, DirectoryInPlaceOfTheFileIsRefused) {
  ScopedTempDir dir;
  ASSERT_FALSE(MakeDirAll(dir.File("config.json"), 0700));
  EXPECT_TRUE(SafeWriteFile(dir.File("config.json"), "x", 0600));
  // The one entry is the folder config.json itself, as the refusal comes before a temporary file
  // is made.
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

}  // namespace
}  // namespace host_kit::common::file_helpers
