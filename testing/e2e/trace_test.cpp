// The request log that the host's trace setting turns on: to standard error or to a file, with
// every secret masked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

const char kPassword[] = "s3cret";
const char kBasicCredential[] = "YWRtaW46czNjcmV0";  // admin:s3cret in base64

// "YYYY/MM/DD HH:MM:SS " at the given position.
bool DateTimeAt(const std::string& text, size_t at) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (at + shape.size() > text.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[at + i];
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) {
      return false;
    }
  }
  return true;
}

// The trace holds the request and the answer dumps, each line of the log starting with the
// local date and time, and no secret.
void ExpectMaskedTrace(const std::string& trace, const std::vector<std::string>& secrets) {
  size_t request = trace.find("Request:\n");
  ASSERT_NE(request, std::string::npos) << trace;
  size_t line_start = trace.rfind('\n', request);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  EXPECT_TRUE(DateTimeAt(trace, line_start)) << trace.substr(line_start, request - line_start);
  EXPECT_NE(trace.find("GET /_api/v2/user/capacity/throughput HTTP/1.1"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Authorization: "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Response:\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("HTTP/1.1 200 OK"), std::string::npos) << trace;
  for (const std::string& secret : secrets) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << "secret '" << secret << "' in\n" << trace;
  }
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator_.started()) << emulator_.start_error(); }

  ProcessResult Run(const EnvList& extra, std::vector<std::string> args = {"classic", "capacity"}) {
    EnvList env = {{"PELORIN_URL", emulator_.url()},
                   {"PELORIN_AUTH_TYPE", "basic"},
                   {"PELORIN_USERNAME", "admin"},
                   {"PELORIN_PASSWORD", kPassword}};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunPlugin(home_, std::move(args), env);
  }

  HostHome home_;
  Emulator emulator_{EmulatorAuth::Basic(std::string("admin:") + kPassword)};
};

TEST_F(Trace, TrueWritesMaskedDumpsToStandardError) {
  for (const char* setting : {"true", "TRUE"}) {
    SCOPED_TRACE(setting);
    ProcessResult r = Run({{"HALCYR_TRACE", setting}});
    EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
    ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
  }
}

TEST_F(Trace, OlderVariableNameCountsWhenTheFirstIsEmpty) {
  ProcessResult r = Run({{"HALCYR_TRACE", ""}, {"QUENLO_TRACE", "true"}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST_F(Trace, ErrorAnswersAreTracedMaskedToo) {
  ProcessResult r = Run({{"HALCYR_TRACE", "true"}, {"PELORIN_PASSWORD", "wrong-pass"}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_NE(r.err.find("HTTP/1.1 401 Unauthorized"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wrong-pass"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("YWRtaW46d3JvbmctcGFzcw"), std::string::npos) << r.err;
}

TEST_F(Trace, HostFileSettingTurnsTracingOn) {
  HostConfig config;
  config.trace = "true";
  home_.WriteConfig(config);
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST_F(Trace, FalseOrEmptyWritesNothing) {
  HostConfig config;
  config.trace = "true";
  home_.WriteConfig(config);
  // The environment wins over the host file.
  ProcessResult r = Run({{"HALCYR_TRACE", "False"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
}

TEST_F(Trace, QuietModeKeepsTheTrace) {
  ProcessResult r = Run({{"HALCYR_TRACE", "true"}}, {"classic", "capacity", "-q"});
  EXPECT_TRUE(Printed(r, CapacityTable()));
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

TEST_F(Trace, FilePathAppendsToAFileOnlyTheUserMayRead) {
  const std::string path = home_.File("trace.log");
  ProcessResult r = Run({{"HALCYR_TRACE", path}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
  EXPECT_EQ(test_support::FileMode(path) & 0777, 0600u);
  std::string first = ReadFile(path);
  ExpectMaskedTrace(first, {kPassword, kBasicCredential});

  r = Run({{"HALCYR_TRACE", path}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  std::string both = ReadFile(path);
  EXPECT_EQ(both.substr(0, first.size()), first) << "the second run appends";
  EXPECT_GT(both.size(), first.size());
}

TEST_F(Trace, UnopenableFileWarnsAndTracesToStandardError) {
  const std::string path = home_.File("no-such-folder/trace.log");
  ProcessResult r = Run({{"HALCYR_TRACE", path}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
  const std::string warning = "An error occurred when creating log file '" + path + "':\n";
  EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Trace, UnopenableFileInQuietModeHasNoWarning) {
  const std::string path = home_.File("no-such-folder/trace.log");
  ProcessResult r = Run({{"HALCYR_TRACE", path}}, {"classic", "capacity", "-q"});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.err.find("An error occurred when creating log file"), std::string::npos) << r.err;
  ExpectMaskedTrace(r.err, {kPassword, kBasicCredential});
}

// Whether the thread waits in open(2), on a FIFO that has no writer yet.
bool WaitsInOpen(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::string wchan = test_support::ReadFile(task + "/wchan");
  if (wchan == "wait_for_partner") return true;
  // Where the kernel does not name its wait: the system call the thread is in (openat).
  const std::string syscall = test_support::ReadFile(task + "/syscall");
  return syscall.rfind("257 ", 0) == 0;
}

// One run of the command with its trace to a FIFO whose reader already waits in open when the
// command starts, as `cat trace.fifo &` does.
struct WaitingReaderRun {
  ProcessResult result;
  std::string trace;  // what the reader got
  std::string fault;  // empty when the reader got the whole trace and the command said nothing
};

// The plug-in opens the FIFO once, for writing, and the reader gets the whole trace.
WaitingReaderRun RunWithAWaitingReader(const std::string& fifo,
                                       const std::function<ProcessResult()>& run) {
  WaitingReaderRun out;
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    out.fault = "mkfifo " + fifo + ": " + std::strerror(errno);
    return out;
  }
  std::atomic<pid_t> tid{0};
  std::thread reader([&] {
    tid = ::gettid();
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.trace.append(buf, n);
    ::close(fd);
  });
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (tid == 0 || !WaitsInOpen(tid)) {
    if (std::chrono::steady_clock::now() > give_up) {
      out.fault = "the reader never waited in open";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (out.fault.empty()) out.result = run();
  // A reader still waiting (nothing opened the FIFO for writing) is let go.
  const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) ::close(release);
  reader.join();
  if (!out.fault.empty()) return out;
  const ProcessResult& r = out.result;
  const size_t request = out.trace.find("Request:\n");
  const size_t response = out.trace.find("Response:\n");
  if (r.exit_status != 0 || !r.err.empty()) {
    out.fault = "the command did not end cleanly";
  } else if (request == std::string::npos || response == std::string::npos || response < request ||
             out.trace.find("\"blocks\"", response) == std::string::npos ||
             !out.trace.ends_with("\n")) {
    out.fault = "the reader did not get the whole trace";
  }
  return out;
}

TEST_F(Trace, AFifoReaderWaitingInOpenGetsTheWholeTrace) {
  // The fault this guards against came about once in 20 runs or so: 50 runs, five at a time.
  constexpr int kRuns = 50;
  constexpr int kAtOnce = 5;
  int whole = 0;
  for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
    std::vector<WaitingReaderRun> runs(kAtOnce);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
      threads.emplace_back([&, i] {
        const std::string fifo = home_.File("trace-" + std::to_string(batch * kAtOnce + i));
        runs[i] = RunWithAWaitingReader(fifo, [&] { return Run({{"HALCYR_TRACE", fifo}}); });
      });
    }
    for (std::thread& t : threads) t.join();
    for (const WaitingReaderRun& run : runs) {
      if (run.fault.empty()) {
        ++whole;
        continue;
      }
      ADD_FAILURE() << run.fault << "; the reader got " << run.trace.size() << " bytes:\n"
                    << run.trace.substr(0, 2000) << "\n"
                    << Describe(run.result).substr(0, 4000);
    }
  }
  ::testing::Test::RecordProperty("whole_traces", whole);
  EXPECT_EQ(whole, kRuns);
}

// ---------------------------------------------------------------------------------------------
// A command started with some of its standard streams closed (`>&-`): the files it opens (the
// trace file among them) never take their place, so no output meant for a terminal lands there.

struct ClosedStreamsRow {
  std::string name;
  std::string redirections;  // as a shell writes them
  bool failing;              // the command fails, so that its report goes to standard error
};

class ClosedStandardStreams : public Trace,
                              public ::testing::WithParamInterface<ClosedStreamsRow> {};

TEST_P(ClosedStandardStreams, LeaveTheTraceFileToTheTrace) {
  const ClosedStreamsRow& row = GetParam();
  const std::string path = home_.File("trace.log");
  EnvList env = {{"PELORIN_URL", emulator_.url()},
                 {"PELORIN_AUTH_TYPE", "basic"},
                 {"PELORIN_USERNAME", "admin"},
                 {"PELORIN_PASSWORD", row.failing ? "wrong-pass" : kPassword},
                 {"HALCYR_TRACE", path}};
  ProcessOptions options;
  // The shell closes the streams and then becomes the plug-in.
  options.args = {"-c", "exec \"$0\" \"$@\" " + row.redirections, PluginBinary(), "classic",
                  "capacity"};
  options.env = home_.Env(env);
  options.cwd = home_.home();
  ProcessResult r = RunProcess("/bin/sh", options);
  RecordRun(r);
  EXPECT_EQ(r.exit_status, row.failing ? 1 : 0) << Describe(r);
  const std::string trace = ReadFile(path);
  // The trace itself is whole.
  EXPECT_NE(trace.find("Request:\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Response:\n"), std::string::npos) << trace;
  // What the command prints is not in it: the progress line, the table, the failure report.
  std::istringstream table(CapacityTable());
  for (std::string line; std::getline(table, line);) {
    EXPECT_EQ(trace.find(line + "\n"), std::string::npos) << "'" << line << "' in\n" << trace;
  }
  EXPECT_EQ(trace.find("...\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("FAILED"), std::string::npos) << trace;
  // Every line of the file is a line of the log: it begins with its date and time, or is a line
  // of a dump inside one.
  EXPECT_TRUE(DateTimeAt(trace, 0)) << trace.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStandardStreams,
    ::testing::Values(ClosedStreamsRow{"Output", ">&-", false},
                      ClosedStreamsRow{"ErrorOfAFailingCommand", "2>&-", true},
                      ClosedStreamsRow{"InputAndOutput", "<&- >&-", false},
                      ClosedStreamsRow{"AllThreeOfAFailingCommand", "<&- >&- 2>&-", true}),
    [](const ::testing::TestParamInfo<ClosedStreamsRow>& info) { return info.param.name; });

TEST(TraceOfHostToken, MasksTheBearerToken) {
  HostHome home;
  const std::string token = IdentityToken(NowSeconds() + 3600);
  HostConfig config;
  config.iam_token = "Bearer " + token;
  config.iam_refresh_token = "rt-secret-1";
  home.WriteConfig(config);
  Emulator emulator(EmulatorAuth::Bearer(token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = RunPlugin(home, {"classic", "capacity"},
                              {{"PELORIN_URL", emulator.url()}, {"HALCYR_TRACE", "true"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
  ExpectMaskedTrace(r.err, {token, token.substr(token.find('.') + 1), "rt-secret-1"});
}

TEST(TraceOfTokenRefresh, MasksTheRefreshedToken) {
  HostHome home;
  const std::string old_token = IdentityToken(NowSeconds() - 5, "old");
  const std::string new_token = IdentityToken(NowSeconds() + 3600, "new");
  HostConfig config;
  config.iam_token = "Bearer " + old_token;
  config.iam_refresh_token = "rt-secret-1";
  home.WriteConfig(config);
  TestServer identity;
  identity.Enqueue(CannedResponse::Json(
      200, R"({"access_token":")" + new_token +
               R"(","refresh_token":"rt-secret-2","token_type":"Bearer","expiration":)" +
               std::to_string(NowSeconds() + 3600) + "}"));
  Emulator emulator(EmulatorAuth::Bearer(new_token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = RunPlugin(home, {"classic", "capacity"},
                              {{"PELORIN_URL", emulator.url()},
                               {"IAM_ENDPOINT", identity.url()},
                               {"HALCYR_TRACE", "true"}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  ExpectMaskedTrace(r.err, {new_token, old_token, "rt-secret-1", "rt-secret-2"});
}

}  // namespace
}  // namespace test_support::e2e
