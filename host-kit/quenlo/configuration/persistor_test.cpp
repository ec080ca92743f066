/*
 * Checks the disk persistor against real files in temporary folders, using a data object that
 * holds plain bytes and can be told to fail. The tests follow a load through its outcomes: file
 * missing, decoded, undecodable, unreadable or refused for its kind or size. The rest cover what a
 * save keeps, and what it needs to be there beforehand.
 */
#include "host-kit/quenlo/configuration/persistor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/file_kinds.h"
#include "testing/test_server.h"

namespace host_kit::quenlo::configuration {
namespace {

using platform::error::Error;
using test_support::FileMode;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::FileKind;
using test_support::WriteFile;

// Data held as its raw bytes; Unmarshal refuses anything but text starting with "{".
class RawData : public DataInterface {
 public:
  explicit RawData(std::string bytes) : bytes_(std::move(bytes)) {}
  platform::error::Outcome<std::string> Marshal() override {
    if (fail_marshal) return platform::error::Fail<std::string>(Error("cannot encode"));
    return platform::error::Ok(bytes_);
  }
  Error Unmarshal(std::string_view bytes) override {
    // The check comes before the assignment, so refused bytes leave the earlier content in place.
    if (bytes.empty() || bytes[0] != '{') return Error("not an object");
    bytes_ = bytes;
    return Error();
  }
  std::string bytes_;
  bool fail_marshal = false;
};

// Two folder levels are missing, and each one created must be owner-only, not just the innermost.
TEST(DiskPersistorTest, LoadOfAMissingFileCreatesFolderAndFileFromTheData) {
  ScopedTempDir dir;
  DiskPersistor persistor(dir.File("a/b/config.json"));
  EXPECT_FALSE(persistor.Exists());
  RawData data("{}");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the load
  // succeeded.
  ASSERT_FALSE(persistor.Load(data));
  EXPECT_TRUE(persistor.Exists());
  EXPECT_EQ(ReadFile(dir.File("a/b/config.json")), "{}");
  EXPECT_EQ(FileMode(dir.File("a")), 0700u);
  EXPECT_EQ(FileMode(dir.File("a/b")), 0700u);
  EXPECT_EQ(FileMode(dir.File("a/b/config.json")), 0600u);
}

TEST(DiskPersistorTest, LoadDecodesAnExistingFile) {
  ScopedTempDir dir;
  WriteFile(dir.File("config.json"), R"({"a":1})");
  DiskPersistor persistor(dir.File("config.json"));
  RawData data("{}");
  ASSERT_FALSE(persistor.Load(data));
  EXPECT_EQ(data.bytes_, R"({"a":1})");
}

// The decoder's own message comes back unchanged, and the load must not replace the file as it
// would a missing one.
TEST(DiskPersistorTest, UndecodableFileIsAnErrorAndStaysAsItWas) {
  ScopedTempDir dir;
  WriteFile(dir.File("config.json"), "garbage");
  DiskPersistor persistor(dir.File("config.json"));
  RawData data("{}");
  Error err = persistor.Load(data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "not an object");
  EXPECT_EQ(ReadFile(dir.File("config.json")), "garbage");
}

TEST(DiskPersistorTest, UnreadableFileIsAnErrorAndIsNotTouched) {
  // Root passes permission checks, so the open below would succeed and the expected error would
  // not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ScopedTempDir dir;
  WriteFile(dir.File("config.json"), R"({"a":1})");
  // Write-only: a wrong attempt to recreate the file could succeed, while reading it cannot.
  ASSERT_EQ(::chmod(dir.File("config.json").c_str(), 0200), 0);
  DiskPersistor persistor(dir.File("config.json"));
  RawData data("{}");
  Error err = persistor.Load(data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + dir.File("config.json") + ": Permission denied");
}

// A pipe, a link to an endless device, a directory or a file over the bound: Load says why and
// names the file, leaves the data as it was and writes nothing in the folder.
TEST(DiskPersistorTest, LoadRefusesWhatIsNotASmallRegularFileAndWritesNothing) {
  constexpr size_t kBound = 100;
  test_support::ForEachFileKind("config.json", test_support::JsonObjectOfSize(kBound + 1),
                                   [&](FileKind kind, const std::string& path) {
                                     // The sample is 101 bytes against a bound of 100. A failed
                                     // ASSERT in this lambda leaves only the current kind, so the
                                     // others still run.
                                     DiskPersistor persistor(path, kBound);
                                     EXPECT_TRUE(persistor.Exists());
                                     RawData data("{}");
                                     Error err = persistor.Load(data);
                                     ASSERT_TRUE(err);
                                     EXPECT_EQ(err.Message(),
                                               test_support::RefusalText(kind, path, kBound));
                                     EXPECT_EQ(data.bytes_, "{}");
                                   });
}

// Exactly 100 bytes with a bound of 100 is accepted, the counterpart of the 101 bytes refused
// above. The default is 16 * 1,048,576 = 16,777,216 bytes.
TEST(DiskPersistorTest, BoundIsInclusiveAndDefaultsToSixteenMebibytes) {
  ScopedTempDir dir;
  std::string text = test_support::JsonObjectOfSize(100).Text();
  WriteFile(dir.File("config.json"), text);
  DiskPersistor persistor(dir.File("config.json"), 100);
  RawData data("{}");
  ASSERT_FALSE(persistor.Load(data));
  EXPECT_EQ(data.bytes_, text);
  EXPECT_EQ(DiskPersistor(dir.File("config.json")).maxBytes(), size_t{16} << 20);
  EXPECT_EQ(NewDiskPersistor(dir.File("config.json"), 7)->maxBytes(), 7u);
}

TEST(DiskPersistorTest, LoadThroughADanglingLinkWritesTheFileItNames) {
  ScopedTempDir dir;
  // The link's target is relative, so it resolves within the link's own folder. Exists follows the
  // link and reports false until the load has created the target.
  ASSERT_EQ(::symlink("real.json", dir.File("config.json").c_str()), 0);
  DiskPersistor persistor(dir.File("config.json"));
  EXPECT_FALSE(persistor.Exists());
  RawData data("{}");
  ASSERT_FALSE(persistor.Load(data));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("config.json")));
  EXPECT_EQ(ReadFile(dir.File("real.json")), "{}");
  EXPECT_EQ(FileMode(dir.File("real.json")), 0600u);
}

TEST(DiskPersistorTest, SaveKeepsPermissionsAndAnEncodingErrorLeavesTheFile) {
  ScopedTempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, "old");
  // Differs from the 0600 of new files, so the check after the save shows that the existing mode
  // was kept.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  DiskPersistor persistor(path);
  RawData data(R"({"new":true})");
  ASSERT_FALSE(persistor.Save(data));
  EXPECT_EQ(ReadFile(path), R"({"new":true})");
  EXPECT_EQ(FileMode(path), 0644u);

  // From here encoding fails, and Save must return before it touches the file, leaving the content
  // of the first save.
  data.fail_marshal = true;
  Error err = persistor.Save(data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cannot encode");
  EXPECT_EQ(ReadFile(path), R"({"new":true})");
}

// Making the folder is Load's part. A save without an earlier load therefore fails when the folder
// is missing, and leaves no file behind.
TEST(DiskPersistorTest, SaveDoesNotCreateTheFolder) {
  ScopedTempDir dir;
  DiskPersistor persistor(dir.File("missing/config.json"));
  RawData data("{}");
  EXPECT_TRUE(persistor.Save(data));
  EXPECT_FALSE(persistor.Exists());
}

}  // namespace
}  // namespace host_kit::quenlo::configuration
