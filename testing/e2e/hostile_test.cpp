// What the plug-in does with a service that answers in bad faith: huge compressed answers,
// garbage, escape sequences meant for the user's terminal, and a wait of thousands of years.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/gzip_bomb.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

// Where a terminal would act on a byte of what the plug-in wrote: a C0 control other than tab
// and line feed, DEL, or a C1 control (in UTF-8, or as a single byte that no UTF-8 lead or
// continuation byte precedes). Gives the offset, or npos when there is none.
size_t FirstControlByte(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto prev = i > 0 ? static_cast<unsigned char>(s[i - 1]) : 0;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return i;
    if (c >= 0x80 && c <= 0x9f && (prev == 0xc2 || prev < 0x80)) return i;
  }
  return std::string::npos;
}

std::string RandomBytes(size_t n) {
  std::mt19937_64 gen(16);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = gen();
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

CannedResponse Gzipped(int status, uint64_t expanded) {
  CannedResponse r = CannedResponse::Json(status, GzipOfRepeatedByte(expanded));
  r.headers.push_back({"Content-Encoding", "gzip"});
  return r;
}

class HostileService : public ::testing::Test {
 protected:
  EnvList Env(const EnvList& extra = {}) const {
    EnvList env = {{"PELORIN_URL", service_.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return home_.Env(env);
  }
  ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"classic"};
    full.insert(full.end(), args.begin(), args.end());
    return RunPlugin({full, Env(), home_.home(), ""});
  }

  // What every hostile answer must leave: bounded memory, a bounded amount written to the
  // terminal, and none of the service's control bytes in it.
  static void ExpectContained(const ProcessResult& r) {
    EXPECT_LT(r.max_rss_kib, kPeakMemoryKiB) << "peak memory in KiB";
    EXPECT_LT(r.out.size() + r.err.size(), kMostOnTerminal);
    EXPECT_EQ(FirstControlByte(r.out), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(FirstControlByte(r.err), std::string::npos) << r.err.substr(0, 2000);
  }

  HostHome home_;
  TestServer service_;
};

struct HostileCase {
  std::string name;
  std::vector<std::string> args;
  // Made when the case runs: some answers take a moment to make.
  std::function<CannedResponse()> answer;
  int exit_status;
  std::string err_holds;  // a piece of what standard error must show
};

class HostileAnswers : public HostileService, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileAnswers, EndInBoundedMemoryWithACleanTerminal) {
  const HostileCase& c = GetParam();
  service_.Enqueue(c.answer());
  ProcessResult r = Run(c.args);
  EXPECT_EQ(r.exit_status, c.exit_status) << Describe(r).substr(0, 4000);
  ExpectContained(r);
  EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << r.err.substr(0, 4000);
  EXPECT_EQ(service_.request_count(), 1u);
}

const char kTooLarge[] =
    "the answer body is larger than 8388608 bytes, the most this program accepts; the exchange "
    "was stopped";

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileAnswers,
    ::testing::Values(
        HostileCase{"GzipBombSuccess",
                    {"capacity"},
                    [] { return Gzipped(200, 512ull << 20); },
                    1,
                    kTooLarge},
        HostileCase{
            "GzipBombError", {"capacity"}, [] { return Gzipped(500, 512ull << 20); }, 1, kTooLarge},
        HostileCase{"GzipBombErrorJson",
                    {"events-config", "--output", "json"},
                    [] { return Gzipped(404, 512ull << 20); },
                    1,
                    kTooLarge},
        HostileCase{"RandomTenMegabytes",
                    {"capacity"},
                    [] { return CannedResponse::Json(200, RandomBytes(10'000'000)); },
                    1,
                    kTooLarge},
        HostileCase{"RandomTenMegabytesError",
                    {"capacity"},
                    [] { return CannedResponse::Text(503, RandomBytes(10'000'000)); },
                    1,
                    kTooLarge},
        // Under the bound, a raw error body becomes the error text: its first bytes only, with a
        // note of what was left out.
        HostileCase{"RandomMegabyteErrorBody",
                    {"throughput"},
                    [] { return CannedResponse::Text(502, RandomBytes(1'000'000)); },
                    1,
                    "more bytes left out]"},
        HostileCase{"EscapesInJsonErrorBody",
                    {"capacity"},
                    [] {
                      return CannedResponse::Json(
                          400, R"({"error":"bad_request\u001b[2J\u001b[H","reason":)"
                               R"("\u001b]0;owned\u0007\u001b[31mred\u001b[0m\r\u009b6n"})");
                    },
                    1,
                    "\\x1b]0;owned\\x07\\x1b[31mred\\x1b[0m\\x0d\\u009b6n"},
        HostileCase{"EscapesInPlainErrorBody",
                    {"capacity"},
                    [] {
                      return CannedResponse::Text(500,
                                                  "\x1b]2;title\x07\x1b[2J\x1b[31mfail\r\x9b"
                                                  "6n");
                    },
                    1,
                    "\\x1b]2;title\\x07\\x1b[2J\\x1b[31mfail\\x0d\\x9b6n"},
        HostileCase{"EscapesInTableCells",
                    {"events-config"},
                    [] {
                      return CannedResponse::Json(
                          200,
                          R"({"types":["\u001b[31mmanagement","data\u0007","\u009b2J","a\rb"]})");
                    },
                    0,
                    ""}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST_F(HostileService, TableCellsShowTheirControlCharactersVisibly) {
  service_.Enqueue(CannedResponse::Json(
      200, R"({"types":["\u001b[31mmanagement","data\u0007","\u009b2J","a\rb"]})"));
  ProcessResult r = Run({"events-config"});
  ASSERT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.out, "...\n" + ColumnTable("types", {"\\x1b[31mmanagement", "data\\x07", "\\u009b2J",
                                                   "a\\x0db"}));
}

// Where a display would reorder text: the offset of the first bidirectional control in UTF-8
// (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C), or npos when there is none.
size_t FirstBidiControl(const std::string& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    const auto a = static_cast<unsigned char>(s[i]);
    const auto b = static_cast<unsigned char>(s[i + 1]);
    if (a == 0xd8 && b == 0x9c) return i;
    if (a != 0xe2 || i + 2 >= s.size()) continue;
    const auto c = static_cast<unsigned char>(s[i + 2]);
    if (b == 0x80 && ((c >= 0xaa && c <= 0xae) || c == 0x8e || c == 0x8f)) return i;
    if (b == 0x81 && c >= 0xa6 && c <= 0xa9) return i;
  }
  return std::string::npos;
}

// U+202E in the status text, in a header and in the reason of an error answer: each trace
// destination (a file, /dev/stderr, standard error) and both output streams show every
// bidirectional control as its escape, and the rest of the text as it came.
TEST(BidiControlsInAnAnswer, ReachNeitherTheTraceNorTheTerminalRaw) {
  const std::string rlo = "\u202e";
  net::ScriptedServer service([&](net::Connection& c) {
    for (RecordedRequest request; c.ReadRequest(&request); request = {}) {
      c.Send(net::Answer(400, "Bad " + rlo + "Request",
                         R"({"error":"bad_request","reason":"gpj.)" + rlo +
                             R"(txt \u2066isolated\u2069 \u200fmarked\u061c caf\u00e9"})",
                         {{"Content-Type", "application/json"}, {"Server", "gpj." + rlo + "txt"}}));
    }
  });
  // "<file>" stands for a file in the home folder.
  for (const std::string setting : {"<file>", "/dev/stderr", "true"}) {
    SCOPED_TRACE(setting);
    HostHome home;
    const std::string path = home.File("trace.log");
    const bool to_file = setting == "<file>";
    ProcessResult r = RunPlugin(home, {"classic", "capacity"},
                                {{"PELORIN_URL", service.url()},
                                 {"PELORIN_AUTH_TYPE", "noAuth"},
                                 {"HALCYR_TRACE", to_file ? path : setting}});
    RecordRun(r, to_file ? "file" : setting == "true" ? "stderr" : "dev-stderr");
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    const std::string trace = to_file ? ReadFile(path) : r.err;
    EXPECT_EQ(FirstBidiControl(r.out), std::string::npos) << r.out;
    EXPECT_EQ(FirstBidiControl(r.err), std::string::npos) << r.err;
    EXPECT_EQ(FirstBidiControl(trace), std::string::npos) << trace;
    EXPECT_NE(trace.find("HTTP/1.1 400 Bad \\u202eRequest\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Server: gpj.\\u202etxt\r\n"), std::string::npos) << trace;
    const std::string table = KeyValueTable(
        {{"error", "bad_request"},
         {"reason", "gpj.\\u202etxt \\u2066isolated\\u2069 \\u200fmarked\\u061c caf\u00e9"}});
    EXPECT_NE(r.err.find(table), std::string::npos) << r.err;
  }
}

// An error answer of 8 MiB (here four million numbers) prints its table in bounded memory and
// in seconds: the rows that 64 KiB of table show, and a note of what was left out.
TEST_F(HostileService, AnErrorArrayOfEightMebibytesPrintsABoundedTable) {
  constexpr size_t kElements = 4'000'000;
  std::string body = R"({"error":[0)";
  body.reserve(kElements * 2 + 16);
  for (size_t i = 1; i < kElements; ++i) body += ",0";
  body += "]}";
  ASSERT_LE(body.size(), size_t{8} << 20);
  service_.Enqueue(CannedResponse::Json(400, std::move(body)));
  ProcessResult r = RunPlugin({{"classic", "capacity"}, Env(), home_.home(), ""});
  RecordRun(r);
  RecordProperty("max_rss_kib", std::to_string(r.max_rss_kib));
  ASSERT_FALSE(r.killed_for_time);
  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  ExpectContained(r);
  // The header line and a row of each element, as long as 64 KiB of table hold them.
  std::string table = "error   \n";
  size_t rows = 0;
  while (table.size() < (64 << 10)) {
    table += "0   \n";
    ++rows;
  }
  EXPECT_EQ(r.err, "FAILED\n\n\n" + table.substr(0, 64 << 10) + "... [" +
                       std::to_string(table.size() - (64 << 10)) + " more bytes and " +
                       std::to_string(kElements - rows) + " more rows left out]");
}

TEST_F(HostileService, AHugeRetryAfterIsAWait) {
  CannedResponse busy = CannedResponse::Json(429, R"({"error":"too_many_requests"})");
  busy.headers.push_back({"Retry-After", "99999999999"});
  service_.Enqueue(busy);
  service_.Enqueue(busy);

  ProcessOptions options;
  options.args = {"classic", "capacity"};
  options.env = Env({{"PELORIN_ENABLE_RETRIES", "true"}, {"PELORIN_MAX_RETRIES", "3"}});
  options.cwd = home_.home();
  ScopedTempDir dir;
  BackgroundProcess plugin;
  ASSERT_TRUE(plugin.Start(PluginBinary(), options, dir.File("stderr")));
  ASSERT_TRUE(service_.WaitForRequests(1));
  // A deadline that overflowed would send the retry at once; a wait sends nothing more.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(service_.request_count(), 1u);
  int status = 0;
  EXPECT_EQ(::waitpid(plugin.pid(), &status, WNOHANG), 0) << "the plug-in ended instead of waiting";
  plugin.Stop();
  EXPECT_EQ(service_.request_count(), 1u);
}

}  // namespace
}  // namespace test_support::e2e
