#include "host-kit/quenlo/configuration/persistor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/test_server.h"

namespace host_kit::quenlo::configuration {
namespace {

using platform::error::Error;
using test_support::FileMode;
using test_support::ReadFile;
using test_support::ScopedTempDir;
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
    if (bytes.empty() || bytes[0] != '{') return Error("not an object");
    bytes_ = bytes;
    return Error();
  }
  std::string bytes_;
  bool fail_marshal = false;
};

TEST(DiskPersistorTest, LoadOfAMissingFileCreatesFolderAndFileFromTheData) {
  ScopedTempDir dir;
  DiskPersistor persistor(dir.File("a/b/config.json"));
  EXPECT_FALSE(persistor.Exists());
  RawData data("{}");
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
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ScopedTempDir dir;
  WriteFile(dir.File("config.json"), R"({"a":1})");
  ASSERT_EQ(::chmod(dir.File("config.json").c_str(), 0200), 0);
  DiskPersistor persistor(dir.File("config.json"));
  RawData data("{}");
  Error err = persistor.Load(data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + dir.File("config.json") + ": Permission denied");
}

TEST(DiskPersistorTest, SaveKeepsPermissionsAndAnEncodingErrorLeavesTheFile) {
  ScopedTempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  DiskPersistor persistor(path);
  RawData data(R"({"new":true})");
  ASSERT_FALSE(persistor.Save(data));
  EXPECT_EQ(ReadFile(path), R"({"new":true})");
  EXPECT_EQ(FileMode(path), 0644u);

  data.fail_marshal = true;
  Error err = persistor.Save(data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cannot encode");
  EXPECT_EQ(ReadFile(path), R"({"new":true})");
}

TEST(DiskPersistorTest, SaveDoesNotCreateTheFolder) {
  ScopedTempDir dir;
  DiskPersistor persistor(dir.File("missing/config.json"));
  RawData data("{}");
  EXPECT_TRUE(persistor.Save(data));
  EXPECT_FALSE(persistor.Exists());
}

}  // namespace
}  // namespace host_kit::quenlo::configuration
