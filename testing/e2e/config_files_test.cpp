// What the plug-in does when its host configuration file or its credentials file is something it
// must not read whole: a named pipe, a link to an endless device, a directory or a file over the
// bound. It goes on at once, in bounded memory, and leaves the file as it was: a refused host file
// stops the start with a text that says which file and why, a refused credentials file gives no
// properties and no message.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/file_kinds.h"

namespace test_support::e2e {
namespace {

// The bounds of the two files, in bytes.
constexpr size_t kHostConfigBound = size_t{32} << 20;
constexpr size_t kCredentialsFileBound = size_t{1} << 20;

class HostConfigFile : public ::testing::TestWithParam<FileKind> {
 protected:
  HostHome home_;
};

// The store of the start routine stops the process with status 2 before any command runs.
TEST_P(HostConfigFile, StopsTheStartWithAConfigurationError) {
  const FileKind kind = GetParam();
  const std::string path = home_.config_file();
  ASSERT_NO_FATAL_FAILURE(MakeFileOfKind(kind, path, JsonObjectOfSize(kHostConfigBound + 1)));
  const auto before = Snapshot(path);
  TestServer service;
  ProcessResult r = RunPlugin(home_, {"classic", "capacity"},
                              {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  EXPECT_EQ(r.exit_status, 2) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "configuration error: " + RefusalText(kind, path, kHostConfigBound) + "\n");
  EXPECT_LT(r.max_rss_kib, kPeakMemoryKiB) << "peak memory in KiB";
  EXPECT_EQ(Snapshot(path), before);
  EXPECT_EQ(service.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostConfigFile, ::testing::ValuesIn(AllFileKinds()),
                         [](const ::testing::TestParamInfo<FileKind>& info) {
                           return FileKindName(info.param);
                         });

const char kNoCredentials[] =
    "FAILED\nCould not authenticate the plugin.\nYou must either log in with 'halcyr login', "
    "export credentials as environment variables, or store them in a credentials file.\nFor more "
    "information, see the plug-in's documentation on defining configuration properties.\nError:\n"
    "No credentials provided.\n\n";

// The credentials file, named by ZOLTRI_CREDENTIALS_FILE or found in the working folder.
struct CredentialsRow {
  bool named;
  FileKind kind;
};

void PrintTo(const CredentialsRow& row, std::ostream* os) {
  *os << (row.named ? "named " : "in the working folder, ") << FileKindName(row.kind);
}

class CredentialsFile : public ::testing::TestWithParam<CredentialsRow> {
 protected:
  // Makes the file and runs the capacity command with the extra environment; the run is checked
  // for bounded memory and the file left as it was.
  ProcessResult Run(const CredentialsRow& row, const EnvList& extra) {
    const std::string path =
        row.named ? home_.File("creds.env") : work_.File("zoltri-credentials.env");
    MakeFileOfKind(row.kind, path,
                   LinesOfSize("PELORIN_AUTH_TYPE=noAuth", kCredentialsFileBound + 1));
    if (HasFatalFailure()) return {};
    const auto before = Snapshot(path);
    EnvList env = extra;
    if (row.named) env.emplace_back("ZOLTRI_CREDENTIALS_FILE", path);
    ProcessResult r = RunPlugin({{"classic", "capacity"}, home_.Env(env), work_.path(), ""});
    EXPECT_LT(r.max_rss_kib, kPeakMemoryKiB) << "peak memory in KiB";
    EXPECT_EQ(Snapshot(path), before);
    return r;
  }

  HostHome home_;
  ScopedTempDir work_;
};

// Nothing else gives credentials: the file is passed over without a word, and the command fails
// as it does without any credentials.
TEST_P(CredentialsFile, IsPassedOverSilentlyAndGivesNoCredentials) {
  ProcessResult r = Run(GetParam(), {});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNoCredentials);
}

// The service's environment variables come next and are used.
TEST_P(CredentialsFile, IsPassedOverSilentlyAndTheEnvironmentIsUsed) {
  Emulator emulator(EmulatorAuth::None());
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r =
      Run(GetParam(), {{"PELORIN_URL", emulator.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
}

std::vector<CredentialsRow> CredentialsRows() {
  std::vector<CredentialsRow> rows;
  for (bool named : {true, false}) {
    for (FileKind kind : AllFileKinds()) rows.push_back({named, kind});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CredentialsFile, ::testing::ValuesIn(CredentialsRows()),
                         [](const ::testing::TestParamInfo<CredentialsRow>& info) {
                           return (info.param.named ? "Named" : "InWorkingFolder") +
                                  FileKindName(info.param.kind);
                         });

}  // namespace
}  // namespace test_support::e2e
