// The README's example session, run as a user would type it, against the emulator: so that what
// the README shows stays what the plug-in does.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

// The session is the first "```console" block after this heading: lines beginning "$ " are
// typed, the lines after each are what it prints (standard output and standard error, as a
// terminal shows them).
constexpr std::string_view kSessionHeading = "### Example session";

// The values in the README that stand for the test's own: the build folder of the plug-in, the
// emulator's URL and the Basic password it requires.
constexpr std::string_view kReadmeBinDir = "$PWD/build/release/main";
constexpr std::string_view kReadmeURL = "http://127.0.0.1:8080";
constexpr std::string_view kReadmePassword = "password-1";
constexpr std::string_view kReadmeUser = "user-1";

struct Step {
  std::string command;
  std::vector<std::string> shown;  // what the README shows it prints
};

std::string RightTrimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The lines of a text, each without trailing blanks, without the empty lines at the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(RightTrimmed(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The steps of the session, or an empty list when the README has none.
std::vector<Step> SessionSteps(const std::string& readme) {
  std::vector<Step> steps;
  std::istringstream in(readme);
  bool under_heading = false;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (!in_block) {
      if (line == kSessionHeading) under_heading = true;
      if (under_heading && line == "```console") in_block = true;
      continue;
    }
    if (line == "```") break;
    if (line.rfind("$ ", 0) == 0) {
      steps.push_back({line.substr(2), {}});
    } else if (!steps.empty()) {
      steps.back().shown.push_back(RightTrimmed(line));
    }
  }
  for (Step& step : steps) {
    while (!step.shown.empty() && step.shown.back().empty()) step.shown.pop_back();
  }
  return steps;
}

std::string Replaced(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(Readme, ExampleSessionRunsAsShown) {
  const std::string readme = ReadFile(SourceDir() + "/README.md");
  ASSERT_FALSE(readme.empty()) << "README.md not found under " << SourceDir();
  const std::vector<Step> steps = SessionSteps(readme);
  // The session shows all five commands.
  for (const char* command : {" capacity ", " capacity-update ", " throughput ", " events-config ",
                              " events-config-update "}) {
    bool shown = false;
    for (const Step& step : steps) shown |= (step.command + " ").find(command) != std::string::npos;
    EXPECT_TRUE(shown) << "the example session does not run" << command;
  }
  ASSERT_FALSE(PluginBinary().empty());

  const std::string password = "pw-" + std::to_string(NowSeconds() % 100000);
  Emulator emulator(EmulatorAuth::Basic(std::string(kReadmeUser) + ":" + password));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  const std::string bin_dir = std::filesystem::path(PluginBinary()).parent_path().string();

  // One shell runs the whole session, as a user types it; each step's output and status are cut
  // apart by marker lines.
  constexpr std::string_view kBegin = "\x1e step";
  constexpr std::string_view kStatus = "\x1f status ";
  std::string script = "exec 2>&1\n";
  for (const Step& step : steps) {
    std::string command = Replaced(step.command, kReadmeBinDir, bin_dir);
    command = Replaced(command, kReadmeURL, emulator.url());
    command = Replaced(command, kReadmePassword, password);
    script += "printf '\\036 step\\n'\n" + command + "\nprintf '\\037 status %d\\n' $?\n";
  }
  HostHome home;
  ProcessOptions options;
  options.args = {"-c", script};
  options.env = home.Env();
  options.cwd = home.home();
  ProcessResult r = RunProcess("/bin/bash", options);
  ASSERT_EQ(r.exit_status, 0) << Describe(r);

  // The outputs of the steps, in order.
  std::vector<std::string> outputs;
  std::vector<int> statuses;
  for (const std::string& line : Lines(r.out)) {
    if (line == kBegin) {
      outputs.emplace_back();
    } else if (line.rfind(kStatus, 0) == 0) {
      statuses.push_back(std::stoi(line.substr(kStatus.size())));
    } else if (!outputs.empty()) {
      outputs.back() += line + "\n";
    }
  }
  ASSERT_EQ(outputs.size(), steps.size()) << r.out;
  ASSERT_EQ(statuses.size(), steps.size()) << r.out;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].command);
    EXPECT_EQ(statuses[i], 0) << outputs[i];
    EXPECT_EQ(Lines(outputs[i]), steps[i].shown) << outputs[i];
  }
}

}  // namespace
}  // namespace test_support::e2e
