#include "platform/io/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/file_kinds.h"
#include "testing/test_server.h"

namespace platform::io {
namespace {

using Read = std::function<error::Error(const std::string&, size_t, std::string*)>;

struct FileReader {
  std::string name;
  Read read;
  bool null_is_empty;
};

std::vector<FileReader> Readers() {
  return {
      {"ReadRegularFile",
       [](const std::string& p, size_t n, std::string* out) { return ReadRegularFile(p, n, out); },
       false},
      {"ReadRegularFileOrNull",
       [](const std::string& p, size_t n, std::string* out) {
         return ReadRegularFileOrNull(p, n, out);
       },
       true},
  };
}

// The null device, named or through a link, is an empty file for the reader that allows it and
// no regular file for the other; a regular file reads the same through both.
TEST(ReadRegularFileTest, NullDeviceAndRegularFiles) {
  test_support::ScopedTempDir dir;
  ASSERT_EQ(::symlink("/dev/null", dir.File("null-link").c_str()), 0);
  test_support::WriteFile(dir.File("data"), "a=1\n");
  struct Row {
    std::string path;
    bool null_device;
    std::string text;  // of a file that is read
  };
  const Row rows[] = {
      {"/dev/null", true, ""},
      {dir.File("null-link"), true, ""},
      {dir.File("data"), false, "a=1\n"},
  };
  for (const FileReader& reader : Readers()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(reader.name + " " + row.path);
      std::string out = "left over";
      error::Error err = reader.read(row.path, 100, &out);
      if (row.null_device && !reader.null_is_empty) {
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Message(), "open " + row.path + ": not a regular file");
        EXPECT_EQ(out, "");
      } else {
        EXPECT_FALSE(err) << err.Message();
        EXPECT_EQ(out, row.text);
      }
    }
  }
}

// Other character devices, endless or not, stay refused by both readers, as do named pipes,
// directories and files over the bound; nothing of them is read.
TEST(ReadRegularFileTest, EverythingElseIsRefusedByBoth) {
  for (const FileReader& reader : Readers()) {
    SCOPED_TRACE(reader.name);
    for (const std::string device : {"/dev/zero", "/dev/full", "/dev/urandom"}) {
      SCOPED_TRACE(device);
      std::string out;
      error::Error err = reader.read(device, 100, &out);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "open " + device + ": not a regular file");
      EXPECT_EQ(out, "");
    }
    test_support::ForEachFileKind("file", test_support::LinesOfSize("a=1", 101),
                                  [&](test_support::FileKind kind, const std::string& path) {
                                    std::string out;
                                    error::Error err = reader.read(path, 100, &out);
                                    ASSERT_TRUE(err);
                                    EXPECT_EQ(err.Message(),
                                              test_support::RefusalText(kind, path, 100));
                                    EXPECT_EQ(out, "");
                                  });
  }
}

}  // namespace
}  // namespace platform::io
