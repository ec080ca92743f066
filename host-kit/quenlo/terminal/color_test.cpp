/*
 * Checks the colour decision, the sequences written and removed, and the texts of the input
 * errors. The decision is tested twice: in this process, by calling ColorsEnabled under different
 * variables, and in child processes whose standard output is really a pseudo-terminal or a file.
 * The child tests share InChild, which redirects the descriptors, takes the decision afresh and
 * brings the result back over a pipe, so the parent's own output and cached state are not
 * involved.
 */
#include "host-kit/quenlo/terminal/color.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host-kit/quenlo/terminal/test_colors.h"
#include "host-kit/quenlo/terminal/ui.h"
#include "testing/child_process.h"
#include "testing/pseudo_terminal.h"
#include "testing/test_server.h"

namespace host_kit::quenlo::terminal {
namespace {

TEST(ColorsEnabledTest, Decision) {
  struct Row {
    const char* what;
    std::optional<std::string> halcyr;
    std::optional<std::string> quenlo;
    std::string user;
    std::optional<bool> want;  // nullopt: whether standard output is a terminal
  };
  const std::vector<Row> rows = {
      {"false refuses", "false", std::nullopt, "", false},
      {"false beats the program's wish", "false", std::nullopt, "true", false},
      {"true asks", "true", std::nullopt, "", true},
      {"program refuses", std::nullopt, std::nullopt, "false", false},
      {"program refusal loses to true", "true", std::nullopt, "false", true},
      {"program asks", std::nullopt, std::nullopt, "true", true},
      {"second name counts when the first is empty", "", "true", "", true},
      {"first name counts first", "true", "false", "", true},
      {"case matters", "TRUE", std::nullopt, "", std::nullopt},
      {"FALSE is not false", "FALSE", std::nullopt, "", std::nullopt},
      {"nothing set", std::nullopt, std::nullopt, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::ScopedEnv env;
    // Both names are cleared first, so a row that leaves one out really tests it as unset.
    env.Unset("HALCYR_COLOR");
    env.Unset("QUENLO_COLOR");
    if (row.halcyr) env.Set("HALCYR_COLOR", *row.halcyr);
    if (row.quenlo) env.Set("QUENLO_COLOR", *row.quenlo);
    UserAskedForColors = row.user;
    // A row without a fixed expectation is compared with the terminal check itself, so it holds
    // both in a terminal and with the output redirected.
    EXPECT_EQ(ColorsEnabled(), row.want.value_or(TerminalSupportsColors()));
    // The variable is global to the process; a leftover value would influence the decision in
    // later tests.
    UserAskedForColors.clear();
  }
}

TEST(ColorTest, FunctionsWrapWithTheirSequences) {
  // Colours are forced on, since a run with redirected output would otherwise produce plain texts.
  ScopedColors colors(true);
  struct Row {
    std::function<std::string(std::string_view)> f;
    std::string want;
  };
  const std::vector<Row> rows = {
      {HeaderColor, "\x1b[1mx\x1b[0m"},
      {FailureColor, "\x1b[31;1mx\x1b[0m"},
      {SuccessColor, "\x1b[32;1mx\x1b[0m"},
      {PromptColor, "\x1b[36;1mx\x1b[0m"},
      {TableContentHeaderColor, "\x1b[36;1mx\x1b[0m"},
      {WarningColor, "\x1b[35;1mx\x1b[0m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(row.f("x"), row.want);
    // The round trip ties both sides together: a sequence that a colour function writes must be
    // one that Decolorize removes.
    EXPECT_EQ(Decolorize(row.f("x")), "x");
  }
  EXPECT_EQ(FailureColor("FAILED"), "\x1b[31;1mFAILED\x1b[0m");
}

TEST(ColorTest, OffLeavesTextsUnchanged) {
  ScopedColors colors(false);
  EXPECT_EQ(FailureColor("FAILED"), "FAILED");
  EXPECT_EQ(HeaderColor("Name"), "Name");
}

TEST(DecolorizeTest, Cases) {
  struct Row {
    std::string in;
    std::string want;
  };
  // In the third text ESC[m has no number, while ESC[K and ESC[1| use the other two endings; all
  // three vanish and abcd remains. The last text lacks the ESC byte and stays as it is.
  const std::vector<Row> rows = {
      {"plain text", "plain text"},        {"\x1b[31;1mFAILED\x1b[0m", "FAILED"},
      {"a\x1b[mb\x1b[Kc\x1b[1|d", "abcd"}, {"\x1b[01;02mx", "x"},
      {"\x1b[123mx", "\x1b[123mx"},  // three digits are not a colour sequence
      {"\x1b[1;2;3mx", "\x1b[1;2;3mx"},    {"[31mx", "[31mx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(Decolorize(row.in), row.want);
  }
}

TEST(InputErrorsTest, Texts) {
  EXPECT_EQ(ErrInputEmpty().Message(), "input is empty");
  EXPECT_EQ(ErrInputNotNumber().Message(), "input is not a number");
  EXPECT_EQ(ErrInputNotFloatNumber().Message(), "input is not a floating point number");
  EXPECT_EQ(ErrInputNotBool().Message(), "input must be 'y', 'n', 'yes' or 'no'");
  EXPECT_EQ(ErrInputOutOfRange().Message(), "input is out of range");
  EXPECT_TRUE(IsInputError(ErrInputEmpty(), ErrInputEmpty()));
  EXPECT_FALSE(IsInputError(ErrInputEmpty(), ErrInputOutOfRange()));
  // A default-constructed Error stands for no error, so it does not match an input error.
  EXPECT_FALSE(IsInputError(platform::error::Error(), ErrInputEmpty()));
}

// Runs body in a child process whose standard output and error are the given descriptors, with
// the colour variables as given; returns what the child wrote into the pipe it is handed.
std::string InChild(int out_fd, int err_fd, const std::optional<std::string>& halcyr_color,
                    const std::function<std::string()>& body) {
  test_support::ChildOutcome child = test_support::RunInChild([&](int pipe_fd) {
    // The redirection has to come before InitColorSupport, which looks at descriptor 1.
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    unsetenv("QUENLO_COLOR");
    if (halcyr_color) {
      setenv("HALCYR_COLOR", halcyr_color->c_str(), 1);
    } else {
      unsetenv("HALCYR_COLOR");
    }
    UserAskedForColors.clear();
    // The decision is cached, so one already taken before the redirection would otherwise stay in
    // force in the child.
    InitColorSupport();
    std::string result = body();
    // The result travels over its own pipe because standard output is the thing being varied.
    ssize_t ignored = write(pipe_fd, result.data(), result.size());
    (void)ignored;
  });
  // Without this check a child that crashed would show up only as a wrong or empty text.
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
  return child.output;
}

// The two kinds of output a child is given: a pseudo-terminal and a plain file.
struct Outputs {
  // file is declared after dir, so the directory exists when its path is used here. The destructor
  // body runs before the members are destroyed, so the file is closed while dir is still there.
  Outputs() : file(open(dir.File("out").c_str(), O_CREAT | O_WRONLY, 0600)) {}
  ~Outputs() {
    if (file >= 0) close(file);
  }
  test_support::PseudoTerminal pty;
  test_support::ScopedTempDir dir;
  int file;
};

TEST(ColorProcessTest, TerminalOnStandardOutputDecides) {
  Outputs o;
  ASSERT_TRUE(o.pty.ok());
  ASSERT_GE(o.file, 0);
  auto failed = [] { return FailureColor("FAILED"); };

  // On the pseudo-terminal colours appear unless the variable says "false". With a plain file only
  // the exact "true" brings them, so "TRUE" gives the bare text.
  EXPECT_EQ(InChild(o.pty.terminal_fd(), o.pty.terminal_fd(), std::nullopt, failed),
            "\x1b[31;1mFAILED\x1b[0m");
  EXPECT_EQ(InChild(o.pty.terminal_fd(), o.pty.terminal_fd(), "false", failed), "FAILED");
  EXPECT_EQ(InChild(o.file, o.file, "true", failed), "\x1b[31;1mFAILED\x1b[0m");
  EXPECT_EQ(InChild(o.file, o.file, std::nullopt, failed), "FAILED");
  EXPECT_EQ(InChild(o.file, o.file, "TRUE", failed), "FAILED");
}

TEST(ColorProcessTest, StandardErrorOnATerminalDoesNotCount) {
  Outputs o;
  ASSERT_TRUE(o.pty.ok());
  ASSERT_GE(o.file, 0);
  // Only standard error is a terminal here. The message is read from the other end of that
  // terminal, so the body returns an empty string and the pipe result is not used.
  InChild(o.file, o.pty.terminal_fd(), std::nullopt, [] {
    NewStdUI()->Failed("boom");
    return std::string();
  });
  // The terminal turns each line feed into CR LF on output.
  EXPECT_EQ(o.pty.Drain(), "FAILED\r\nboom\r\n\r\n");
}

}  // namespace
}  // namespace host_kit::quenlo::terminal
