#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/e2e/process.h"
#include "testing/test_server.h"

// The pieces of an end-to-end run of the built plug-in: a host-like home with its configuration
// folder, the local service emulator as a separate process, and the plug-in started as the host
// starts it.
namespace test_support::e2e {

// Paths of the built programs (set by the build); empty when the build has not made them.
std::string PluginBinary();
std::string EmulatorBinary();

// A signed-in user's identity token (unsigned JWT) that expires at the given Unix second.
std::string IdentityToken(int64_t expires_at, const std::string& subject = "user-1");
int64_t NowSeconds();

// What goes into the host's configuration file (config.json in the configuration folder).
struct HostConfig {
  std::string iam_token;  // stored as written, e.g. "Bearer eyJ..."
  std::string iam_refresh_token;
  std::string iam_endpoint;
  std::string locale;
  std::string trace;
  bool ssl_disabled = false;
};

// A temporary home folder with a configuration home inside it, and the clean environment the
// plug-in runs in: PATH, HOME, HALCYR_CONFIG_HOME and LANG=C.UTF-8, no proxies.
class HostHome {
 public:
  HostHome();
  const std::string& home() const { return home_.path(); }
  std::string config_home() const { return home_.path() + "/config-home"; }
  std::string config_file() const { return config_home() + "/config.json"; }
  std::string File(const std::string& name) const { return home_.File(name); }

  void WriteConfig(const HostConfig& config) const;
  std::string ReadConfig() const;

  // The base environment plus the extra entries (an extra entry replaces a base one).
  EnvList Env(const EnvList& extra = {}) const;

 private:
  ScopedTempDir home_;
};

// The emulator's credential check.
struct EmulatorAuth {
  enum Kind { kNone, kBasic, kBearer } kind = kNone;
  std::string secret;  // "user:password" or the token
  static EmulatorAuth None() { return {}; }
  static EmulatorAuth Basic(std::string user_password) {
    return {kBasic, std::move(user_password)};
  }
  static EmulatorAuth Bearer(std::string token) { return {kBearer, std::move(token)}; }
};

// pelorin-emulator on a free loopback port, for the lifetime of the object. Its request log
// (one line per request: method, target, status) is kept in a file.
class Emulator {
 public:
  Emulator(EmulatorAuth auth, const std::vector<std::string>& extra_args = {});
  ~Emulator();
  bool started() const { return port_ > 0; }
  const std::string& start_error() const { return start_error_; }
  int port() const { return port_; }
  std::string url() const;
  // The request log lines so far.
  std::vector<std::string> RequestLog() const;

 private:
  ScopedTempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  std::string start_error_;
};

// Runs the plug-in with the arguments in the given environment; a run still going after the hang
// guard is killed and shows as such.
struct PluginRun {
  std::vector<std::string> args;
  EnvList env;
  std::string cwd;
  std::string stdin_text;
};
ProcessResult RunPlugin(const PluginRun& run);
// Runs the plug-in with the arguments as the host starts it for a user of home: in home's
// environment plus the extra entries, in the home folder, with nothing on standard input.
ProcessResult RunPlugin(const HostHome& home, std::vector<std::string> args,
                        const EnvList& extra = {});

// What the capacity commands of the tests get from their service: current and target
// throughput of one block, and the table that the plug-in prints of it.
std::string CapacityAnswer();
// The table of a capacity of the given number of blocks: 5 queries, 100 reads and 50 writes a
// block.
std::string CapacityTable(int blocks = 1);
// The path of the capacity commands' requests.
inline constexpr char kCapacityPath[] = "/_api/v2/user/capacity/throughput";

// The bounds a run of the plug-in stays within whatever its peers answer: its peak memory, and
// what it writes to the terminal.
// The first lines of the plug-in's reports: of a service answer that is an error, of credentials
// it could not use, and the end of the report of an external configuration without an API key.
inline constexpr char kProcessingHeading[] =
    "Error processing the response received, most likely an error response:\n";
inline constexpr char kServiceRequestFailure[] =
    "FAILED\nError processing the response received, most likely an error response:\n";
inline constexpr char kCredentialsFailure[] = "FAILED\nCould not authenticate the plugin.\n";
inline constexpr char kNoApiKey[] = ":\nThe ApiKey property is required but was not specified.\n\n";
inline const std::vector<std::pair<std::string, std::string>> kJsonHeaders = {
    {"Content-Type", "application/json"}};

// The plug-in's two ways to a token: the refresh of the signed-in host user's identity token, and
// the API-key exchange of the identity-service authenticator.
enum class TokenPath { kHostTokenRefresh, kIamApiKey };

inline constexpr long kPeakMemoryKiB = 256 * 1024;
// The resident bytes that each byte the plug-in touches takes in this build: a ThreadSanitizer
// build keeps its shadow (four bytes) and metadata beside each one, so that memory the program
// takes shows several times over in its peak; the other builds show it as it is.
#if defined(__SANITIZE_THREAD__)
inline constexpr long kResidentPerTouchedByte = 6;
#else
inline constexpr long kResidentPerTouchedByte = 1;
#endif
inline constexpr size_t kMostOnTerminal = 256 * 1024;

// A well-formed reply of the identity service's token endpoint with the given access token and
// the refresh token rt-2, valid for an hour.
std::string TokenReply(const std::string& access_token);

// Text helpers for expected outputs.
// The kit's key and value table: two empty headings, the names padded to the widest one.
std::string KeyValueTable(const std::vector<std::pair<std::string, std::string>>& rows);
// A one-column table under the heading.
std::string ColumnTable(const std::string& heading, const std::vector<std::string>& cells);

// Prints a result for failure messages.
std::string Describe(const ProcessResult& r);

// A loopback port on which nothing listens: bound, then closed again.
int ClosedLoopbackPort();

// Records the run's exit status, whether it was killed for time, the bytes it wrote and the first
// 2000 bytes of each stream (control bytes and non-ASCII bytes escaped) as properties of the
// running test (in the XML report), so that a report shows what the plug-in printed also for a test
// that passed. The label, when given, begins each property's name, for tests that run the plug-in
// more than once.
void RecordRun(const ProcessResult& r, const std::string& label = "");

// Whether the run ended with status 0 having printed exactly out on standard output and, when err
// is given, exactly err on standard error; a failure shows the whole run.
::testing::AssertionResult Printed(const ProcessResult& r, std::string_view out,
                                   std::optional<std::string_view> err = std::nullopt);

// How GoogleTest (and so CTest's list) shows a table row of a parameterised test: by its name, or
// by the plug-in arguments it runs, instead of the row's bytes. In an unnamed namespace so that
// the rows' own unnamed namespace (of the same translation unit) holds it for argument lookup.
namespace {
template <class Row>
requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
template <class Row>
requires(
    requires(const Row& row) { row.args.begin(); } &&
    !requires(const Row& row) { row.name; }) void PrintTo(const Row& row, std::ostream* os) {
  *os << "plug-in";
  for (const std::string& arg : row.args) *os << ' ' << arg;
}
}  // namespace

}  // namespace test_support::e2e
