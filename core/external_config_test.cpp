#include "core/external_config.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"
#include "testing/file_kinds.h"
#include "testing/test_server.h"

namespace core {
namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Runs in its own working directory and home, with no credentials file, binding or service
// variables around.
class ExternalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    old_cwd_ = buffer;
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    env_.Set("HOME", home_.path());
    env_.Unset("ZOLTRI_CREDENTIALS_FILE");
    env_.Unset("VCAP_SERVICES");
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("PELORIN_", 0) == 0 || entry.rfind("MY_DB_", 0) == 0 ||
          entry.rfind("A_", 0) == 0) {
        to_unset_.push_back(entry.substr(0, entry.find('=')));
      }
    }
    for (const auto& name : to_unset_) env_.Unset(name);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

  ScopedTempDir work_;
  ScopedTempDir home_;
  ScopedEnv env_;
  std::string old_cwd_;
  std::vector<std::string> to_unset_;
};

TEST_F(ExternalConfigTest, EmptyServiceName) {
  auto got = GetServiceProperties("");
  EXPECT_EQ(got.error.Message(), "serviceName was not specified");
  EXPECT_FALSE(got.value.has_value());
}

TEST_F(ExternalConfigTest, CredentialFileGrammar) {
  WriteFile(work_.File("zoltri-credentials.env"),
            "PELORIN_URL=https://host\r\n"
            "# PELORIN_IGNORED=1\n"
            "  PELORIN_APIKEY = a=b=c  \n"
            "PELORIN_=nothing\n"
            "pelorin_LOWER=x\n"
            "PELORIN_SPACED =v\n"
            "no equals sign\n"
            "PELORIN_QUOTED=\"q\"\n"
            "PELORIN_EMPTY=\n"
            "PELORIN_TWICE=1\n"
            "PELORIN_TWICE=2");
  auto got = GetServiceProperties("pelorin");
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value.has_value());
  ServiceProperties want{{"URL", "https://host"}, {"APIKEY ", "a=b=c"}, {"SPACED ", "v"},
                         {"QUOTED", "\"q\""},     {"EMPTY", ""},        {"TWICE", "2"}};
  EXPECT_EQ(*got.value, want);
  // Service names with other letter case and hyphens.
  EXPECT_EQ(GetServiceProperties("Pelorin").value, got.value);
  WriteFile(work_.File("zoltri-credentials.env"), "MY_DB_URL=u\n");
  EXPECT_EQ(GetServiceProperties("my-db").value, (ServiceProperties{{"URL", "u"}}));
}

TEST_F(ExternalConfigTest, LongLineEndsTheReading) {
  WriteFile(work_.File("zoltri-credentials.env"),
            "PELORIN_A=1\nPELORIN_B=" + std::string(70000, 'x') + "\nPELORIN_C=3\n");
  EXPECT_EQ(GetServiceProperties("pelorin").value, (ServiceProperties{{"A", "1"}}));
}

TEST_F(ExternalConfigTest, FileSearchOrder) {
  WriteFile(home_.File("zoltri-credentials.env"), "PELORIN_URL=home\n");
  EXPECT_EQ(GetServiceProperties("pelorin").value->at("URL"), "home");
  WriteFile(work_.File("zoltri-credentials.env"), "PELORIN_URL=cwd\n");
  env_.Set("ZOLTRI_CREDENTIALS_FILE", work_.File("missing.env"));
  EXPECT_EQ(GetServiceProperties("pelorin").value->at("URL"), "cwd");
  ScopedTempDir other;
  WriteFile(other.File("named.env"), "PELORIN_URL=named\n");
  env_.Set("ZOLTRI_CREDENTIALS_FILE", other.File("named.env"));
  EXPECT_EQ(GetServiceProperties("pelorin").value->at("URL"), "named");
}

TEST_F(ExternalConfigTest, FileWithoutTheServiceFallsBackToEnvironment) {
  WriteFile(work_.File("zoltri-credentials.env"), "OTHER_URL=x\n");
  env_.Set("PELORIN_URL", "from-env");
  EXPECT_EQ(GetServiceProperties("pelorin").value, (ServiceProperties{{"URL", "from-env"}}));
  // With a file entry, the environment is not consulted.
  WriteFile(work_.File("zoltri-credentials.env"), "PELORIN_APIKEY=k\n");
  EXPECT_EQ(GetServiceProperties("pelorin").value, (ServiceProperties{{"APIKEY", "k"}}));
}

TEST_F(ExternalConfigTest, MalformedAndUnreadableFiles) {
  WriteFile(work_.File("zoltri-credentials.env"), std::string("\0\xff\xfe=\n=\n\n", 9));
  EXPECT_FALSE(GetServiceProperties("pelorin").value.has_value());
  // A directory where the file should be gives nothing and no crash.
  ScopedTempDir dir;
  env_.Set("ZOLTRI_CREDENTIALS_FILE", dir.path());
  auto got = GetServiceProperties("pelorin");
  EXPECT_TRUE(got.ok());
  EXPECT_FALSE(got.value.has_value());
}

// The core's error lines, without their time stamps, while it lives; the level is the default one.
class ErrorLines {
 public:
  ErrorLines() : previous_(GetLogger()) {
    auto sink = std::make_shared<LineLogger>(
        [this](std::string_view line) { lines_.emplace_back(line.substr(20)); });
    SetLogger(NewLogger(LevelError, sink, sink));
  }
  ~ErrorLines() { SetLogger(previous_); }
  std::vector<std::string> lines_;

 private:
  std::shared_ptr<Logger> previous_;
};

// With ZOLTRI_CREDENTIALS_FILE naming path, the properties are those of the environment
// (PELORIN_URL "env"), and nothing is logged.
void ExpectPassedOverSilently(ScopedEnv& env, const std::string& path) {
  env.Set("ZOLTRI_CREDENTIALS_FILE", path);
  ErrorLines log;
  auto got = GetServiceProperties("pelorin");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value, (ServiceProperties{{"URL", "env"}}));
  EXPECT_TRUE(log.lines_.empty()) << log.lines_.front();
}

// A credentials file that is no small regular file gives no properties and no message; the file
// in the working folder is not tried, the environment is; the file stays.
TEST_F(ExternalConfigTest, UnreadableCredentialsFileIsPassedOverSilently) {
  WriteFile(work_.File("zoltri-credentials.env"), "PELORIN_URL=cwd\n");
  env_.Set("PELORIN_URL", "env");
  test_support::ForEachFileKind(
      "creds.env", test_support::LinesOfSize("PELORIN_URL=file", kMaxCredentialFileBytes + 1),
      [&](test_support::FileKind, const std::string& path) {
        ExpectPassedOverSilently(env_, path);
      });
}

// A file that exists but cannot be opened gives no properties and no message either: a socket
// (which no one may open) and, where the test does not run as root, a file that may not be read.
TEST_F(ExternalConfigTest, CredentialsFileThatCannotBeOpenedIsPassedOverSilently) {
  WriteFile(work_.File("zoltri-credentials.env"), "PELORIN_URL=cwd\n");
  env_.Set("PELORIN_URL", "env");
  ScopedTempDir dir;
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.File("sock");
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  WriteFile(dir.File("unreadable"), "PELORIN_URL=file\n");
  ASSERT_EQ(::chmod(dir.File("unreadable").c_str(), 0), 0);
  std::vector<std::string> paths = {socket_path};
  if (::geteuid() != 0) paths.push_back(dir.File("unreadable"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ExpectPassedOverSilently(env_, path);
  }
  ::close(sock);
}

// The null device, named or through a link, is an empty credentials file: it is the file found
// (the one in the working folder is not read), it holds nothing for the service, and the
// environment is consulted, without a message.
TEST_F(ExternalConfigTest, NullDeviceIsAnEmptyCredentialsFile) {
  WriteFile(work_.File("zoltri-credentials.env"), "PELORIN_URL=cwd\n");
  env_.Set("PELORIN_URL", "env");
  ScopedTempDir dir;
  ASSERT_EQ(::symlink("/dev/null", dir.File("link").c_str()), 0);
  for (const std::string& path : {std::string("/dev/null"), dir.File("link")}) {
    SCOPED_TRACE(path);
    ExpectPassedOverSilently(env_, path);
  }
}

// A file whose size is wrong is counted as it is read: the memory map of the process says 0 bytes
// and, with thousands of mappings that cannot merge, holds megabytes.
TEST_F(ExternalConfigTest, CredentialsFileIsCountedAsItIsRead) {
  struct stat st;
  if (::stat("/proc/self/smaps", &st) != 0) GTEST_SKIP() << "no /proc/self/smaps";
  ASSERT_EQ(st.st_size, 0);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  constexpr size_t kPages = 8000;
  void* area = ::mmap(nullptr, kPages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  for (size_t i = 0; i < kPages; i += 2) {
    ASSERT_EQ(::mprotect(static_cast<char*>(area) + i * page, page, PROT_READ), 0);
  }
  env_.Set("ZOLTRI_CREDENTIALS_FILE", "/proc/self/smaps");
  env_.Set("PELORIN_URL", "env");
  ErrorLines log;
  EXPECT_EQ(GetServiceProperties("pelorin").value, (ServiceProperties{{"URL", "env"}}));
  EXPECT_TRUE(log.lines_.empty()) << log.lines_.front();
  ASSERT_EQ(::munmap(area, kPages * page), 0);
}

TEST_F(ExternalConfigTest, CredentialsFileOfExactlyTheBoundIsReadWithItsLineRule) {
  std::string text =
      "PELORIN_URL=file\nPELORIN_A=1\nPELORIN_B=" + std::string(70000, 'x') + "\nPELORIN_C=3\n";
  text += test_support::LinesOfSize("PELORIN_D=4", kMaxCredentialFileBytes - text.size()).Text();
  ASSERT_EQ(text.size(), kMaxCredentialFileBytes);
  WriteFile(work_.File("zoltri-credentials.env"), text);
  ErrorLines log;
  EXPECT_EQ(GetServiceProperties("pelorin").value,
            (ServiceProperties{{"URL", "file"}, {"A", "1"}}));
  EXPECT_TRUE(log.lines_.empty());
}

TEST_F(ExternalConfigTest, VcapServices) {
  struct Row {
    const char* vcap;
    const char* service;
    std::optional<ServiceProperties> want;
  } rows[] = {
      {R"({"pelorin":[{"name":"a","credentials":{"apikey":"k","other":1}}]})", "pelorin",
       ServiceProperties{{"APIKEY", "k"}, {"AUTH_TYPE", "iam"}}},
      {R"({"pelorin":[{"name":"a","credentials":{"apikey":"k"}}]})", "a",
       ServiceProperties{{"APIKEY", "k"}, {"AUTH_TYPE", "iam"}}},
      {R"({"x":[{"name":"pelorin","credentials":{"USERNAME":"u"}}]})", "pelorin",
       ServiceProperties{{"USERNAME", "u"}, {"AUTH_TYPE", "basic"}}},
      {R"({"x":[{"name":"pelorin","credentials":{"url":"https://h","username":""}}]})", "pelorin",
       ServiceProperties{{"URL", "https://h"}, {"AUTH_TYPE", "iam"}}},
      {R"({"pelorin":[]})", "pelorin", std::nullopt},
      {R"({"pelorin":[{"name":"a"}]})", "pelorin", std::nullopt},
      {R"({"pelorin":[{"name":"a","credentials":{"other":"x"}}]})", "pelorin", std::nullopt},
      {"not json", "pelorin", std::nullopt},
      {R"({"pelorin":[{"name":7,"credentials":{"apikey":"k"}}]})", "pelorin", std::nullopt},
      {R"(["pelorin"])", "pelorin", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.vcap);
    env_.Set("VCAP_SERVICES", row.vcap);
    auto got = GetServiceProperties(row.service);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, row.want);
  }
}

TEST_F(ExternalConfigTest, EnvironmentBeforeVcap) {
  env_.Set("VCAP_SERVICES", R"({"pelorin":[{"name":"p","credentials":{"apikey":"vcap"}}]})");
  env_.Set("PELORIN_APIKEY", "env");
  EXPECT_EQ(GetServiceProperties("pelorin").value->at("APIKEY"), "env");
}

// A snapshot keeps what the three sources held when it was read: changing or removing them
// afterwards changes nothing it answers, while a fresh read sees the change.
TEST_F(ExternalConfigTest, SnapshotKeepsTheSourcesAsRead) {
  const std::string file = work_.File("zoltri-credentials.env");
  WriteFile(file, "PELORIN_URL=file-1\n");
  env_.Set("MY_DB_URL", "env-1");
  env_.Set("VCAP_SERVICES", R"({"a":[{"name":"a","credentials":{"url":"vcap-1"}}]})");
  const ExternalConfig config = ExternalConfig::Read();

  ASSERT_EQ(std::remove(file.c_str()), 0);
  env_.Set("MY_DB_URL", "env-2");
  env_.Set("VCAP_SERVICES", R"({"a":[{"name":"a","credentials":{"url":"vcap-2"}}]})");

  struct Row {
    const char* service;
    const char* before;
    const char* after;
  } rows[] = {
      {"pelorin", "file-1", nullptr}, {"my-db", "env-1", "env-2"}, {"a", "vcap-1", "vcap-2"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.service);
    auto kept = config.GetServiceProperties(row.service);
    ASSERT_TRUE(kept.value.has_value());
    EXPECT_EQ(kept.value->at("URL"), row.before);
    auto fresh = GetServiceProperties(row.service);
    if (row.after == nullptr) {
      EXPECT_FALSE(fresh.value.has_value());
    } else {
      ASSERT_TRUE(fresh.value.has_value());
      EXPECT_EQ(fresh.value->at("URL"), row.after);
    }
  }
  // The same rules as the direct lookups.
  EXPECT_EQ(config.GetServiceProperties("").error.Message(), "serviceName was not specified");
  EXPECT_EQ(config.FromVCAP("a"), (ServiceProperties{{"URL", "vcap-1"}, {"AUTH_TYPE", "iam"}}));
}

TEST(PropertyPrefixTest, Forms) {
  EXPECT_EQ(PropertyPrefix("pelorin"), "PELORIN_");
  EXPECT_EQ(PropertyPrefix("my-db"), "MY_DB_");
  EXPECT_FALSE(parsePropertyStrings("pelorin", {}).has_value());
}

}  // namespace
}  // namespace core
