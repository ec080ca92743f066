/*
 * Builds what an end-to-end test needs around the plug-in process: an isolated home and
 * environment, an optional emulator process, canned service data and the exact text expected back.
 * A test fills a HostHome, whose Env feeds the short RunPlugin overload; that one packs everything
 * into a PluginRun for the overload that starts the program. An Emulator reports its port before
 * its constructor returns, so its url() can go straight into the extra entries. The resulting
 * ProcessResult is then compared with the table builders' output, and shown through Describe,
 * Printed or RecordRun.
 */
#include "testing/e2e/harness.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/fake_token.h"

#ifndef PELORIN_PLUGIN_BINARY
// With an empty path the sources still compile, and Emulator and RunPlugin report the absent
// program instead of trying to start it.
#define PELORIN_PLUGIN_BINARY ""
#endif
#ifndef PELORIN_EMULATOR_BINARY
#define PELORIN_EMULATOR_BINARY ""
#endif

namespace test_support::e2e {

std::string PluginBinary() { return PELORIN_PLUGIN_BINARY; }
std::string EmulatorBinary() { return PELORIN_EMULATOR_BINARY; }

// Wall-clock time, because the token times built from it are Unix seconds.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string IdentityToken(int64_t expires_at, const std::string& subject) {
  // Issue time is derived from expiry, one hour earlier: an expires_at of 10000 gives iat 6400. A
  // past expires_at therefore yields a well-formed but expired token.
  nlohmann::json claims = {{"iam_id", "id-" + subject},
                           {"sub", subject},
                           {"email", subject + "@example.test"},
                           {"iat", expires_at - 3600},
                           {"exp", expires_at}};
  return FakeJWT(claims.dump());
}

// Creates the folder but no config.json; a test that needs one calls WriteConfig before its run.
HostHome::HostHome() { std::filesystem::create_directories(config_home()); }

void HostHome::WriteConfig(const HostConfig& config) const {
  // ordered_json writes the keys in the order listed here, where plain json would sort them.
  nlohmann::ordered_json file = {{"IAMEndpoint", config.iam_endpoint},
                                 {"IAMToken", config.iam_token},
                                 {"IAMRefreshToken", config.iam_refresh_token},
                                 {"SSLDisabled", config.ssl_disabled},
                                 {"Locale", config.locale},
                                 {"Trace", config.trace},
                                 {"SDKVersion", "0.5.0"}};
  WriteFile(config_file(), file.dump(2));
}

std::string HostHome::ReadConfig() const { return ReadFile(config_file()); }

EnvList HostHome::Env(const EnvList& extra) const {
  EnvList env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                 {"HOME", home()},
                 {"HALCYR_CONFIG_HOME", config_home()},
                 {"LANG", "C.UTF-8"}};
  // Sanitizer settings of an instrumented build reach the instrumented programs.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = Getenv(name);
    if (!value.empty()) env.emplace_back(name, value);
  }
  for (const auto& [name, value] : extra) {
    // The search covers entries already added, so extra can also override a sanitizer setting, and
    // of two extra entries with one name the later wins.
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
    if (it != env.end()) {
      it->second = value;
    } else {
      env.emplace_back(name, value);
    }
  }
  return env;
}

// A failed start does not throw: port_ stays 0, so started() is false and start_error() tells why.
// Tests check started() before using url().
Emulator::Emulator(EmulatorAuth auth, const std::vector<std::string>& extra_args) {
  if (EmulatorBinary().empty()) {
    start_error_ = "pelorin-emulator is not part of this build";
    return;
  }
  ProcessOptions options;
  options.args = {"--port", "0", "--log"};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  options.env = {{"PATH", "/usr/bin:/bin"}};
  // Secrets go through the environment so that they stay out of the process list.
  if (auth.kind == EmulatorAuth::kBasic)
    options.env.emplace_back("PELORIN_EMULATOR_BASIC", auth.secret);
  if (auth.kind == EmulatorAuth::kBearer) {
    options.env.emplace_back("PELORIN_EMULATOR_BEARER", auth.secret);
  }
  // This environment is not built by HostHome::Env, so the sanitizer settings are copied here as
  // well.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = Getenv(name);
    if (!value.empty()) options.env.emplace_back(name, value);
  }
  if (!process_.Start(EmulatorBinary(), options, dir_.File("requests.log"))) {
    start_error_ = "cannot start " + EmulatorBinary();
    return;
  }
  std::string line;
  const std::string prefix = "listening on http://127.0.0.1:";
  // Waiting for this line holds the test back until the port is known. rfind with position 0
  // matches only at the start of the line, so the prefix anywhere later counts as a failure.
  if (!process_.ReadLine(&line, kHangGuard) || line.rfind(prefix, 0) != 0) {
    start_error_ =
        "emulator did not report its port: '" + line + "' " + ReadFile(dir_.File("requests.log"));
    process_.Stop();
    return;
  }
  port_ = std::atoi(line.c_str() + prefix.size());
}

// Runs before the members are destroyed, so the process is stopped while the folder holding its
// log still exists.
Emulator::~Emulator() { process_.Stop(); }

std::string Emulator::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Reads the file afresh on each call, so a later call also sees requests logged since; a file that
// cannot be opened gives an empty list.
std::vector<std::string> Emulator::RequestLog() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_.File("requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ProcessResult RunPlugin(const PluginRun& run) {
  if (PluginBinary().empty()) {
    ProcessResult r;
    r.err = "pelorin-plugin is not part of this build";
    return r;
  }
  ProcessOptions options;
  options.args = run.args;
  options.env = run.env;
  options.cwd = run.cwd;
  options.stdin_text = run.stdin_text;
  return RunProcess(PluginBinary(), options);
}

ProcessResult RunPlugin(const HostHome& home, std::vector<std::string> args, const EnvList& extra) {
  return RunPlugin({std::move(args), home.Env(extra), home.home(), ""});
}

std::string CapacityAnswer() {
  const std::string throughput = R"({"throughput":{"blocks":1,"query":5,"read":100,"write":50}})";
  return R"({"current":)" + throughput + R"(,"target":)" + throughput + "}";
}

// Two blocks give 10 queries, 200 reads and 100 writes; one block matches the figures in
// CapacityAnswer.
std::string CapacityTable(int blocks) {
  return KeyValueTable({{"blocks", std::to_string(blocks)},
                        {"query", std::to_string(blocks * 5)},
                        {"read", std::to_string(blocks * 100)},
                        {"write", std::to_string(blocks * 50)}});
}

std::string TokenReply(const std::string& access_token) {
  // expires_in is relative and expiration absolute; both describe the same hour.
  nlohmann::json reply = {{"access_token", access_token},
                          {"refresh_token", "rt-2"},
                          {"token_type", "Bearer"},
                          {"expires_in", 3600},
                          {"expiration", NowSeconds() + 3600}};
  return reply.dump();
}

std::string KeyValueTable(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  // The heading row is blanks only. For the names "error" and "reason" the width is 6, so this
  // line is 12 blanks, and "error" gets one blank of padding before the three-blank gap. The
  // trailing blanks matter, since tests compare the output exactly.
  std::string out = std::string(width, ' ') + "   " + "" + "   \n";
  for (const auto& [name, value] : rows) {
    out += name + std::string(width - name.size(), ' ') + "   " + value + "   \n";
  }
  return out;
}

std::string ColumnTable(const std::string& heading, const std::vector<std::string>& cells) {
  std::string out = heading + "   \n";
  for (const std::string& cell : cells) out += cell + "   \n";
  return out;
}

std::string Describe(const ProcessResult& r) {
  std::ostringstream s;
  s << "exit status " << r.exit_status;
  if (r.term_signal) s << " (signal " << r.term_signal << ")";
  if (r.killed_for_time) s << " (killed: did not end in time)";
  s << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err << "\n---";
  return s.str();
}

namespace {

// The first 2000 bytes of a text with its control bytes (but line feed and tab) and every byte
// outside ASCII written as \xNN, so that the XML report stays well-formed whatever was printed.
std::string ReportText(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so they reach the second test and print
  // as two hex digits: an escape byte becomes \x1b. The cut comes before escaping, so the result
  // can be up to four times longer.
  for (unsigned char c : text.substr(0, 2000)) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void RecordRun(const ProcessResult& r, const std::string& label) {
  using ::testing::Test;
  Test::RecordProperty(label + "exit_status", r.exit_status);
  Test::RecordProperty(label + "killed_for_time", r.killed_for_time ? "true" : "false");
  // Sizes are of the full streams, which reveals when the texts below were cut.
  Test::RecordProperty(label + "stdout_bytes", std::to_string(r.out.size()));
  Test::RecordProperty(label + "stderr_bytes", std::to_string(r.err.size()));
  Test::RecordProperty(label + "stdout", ReportText(r.out));
  Test::RecordProperty(label + "stderr", ReportText(r.err));
}

::testing::AssertionResult Printed(const ProcessResult& r, std::string_view out,
                                   std::optional<std::string_view> err) {
  // Without err, standard error is not compared, but a failure still shows it through Describe.
  if (r.exit_status == 0 && r.out == out && (!err || r.err == *err)) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "expected exit status 0\n--- stdout ---\n" << out;
  if (err) failure << "\n--- stderr ---\n" << *err;
  failure << "\n--- got ---\n" << Describe(r);
  return failure;
}

int ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port at bind; getsockname then writes the chosen number
  // into addr.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port is stored in network byte order, so it is converted before being returned for use in
  // a URL.
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace test_support::e2e
