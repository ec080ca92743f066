#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/exit.h"
#include "testing/pseudo_terminal.h"

namespace platform::terminal {
namespace {

TEST(DisplayWidthTest, Cases) {
  struct Row {
    std::string text;
    size_t want;
  };
  const std::vector<Row> rows = {
      {"", 0},
      {"Name", 4},
      {"日本", 4},                       // two wide East Asian characters
      {"ｆｕｌｌ", 8},                   // full-width Latin letters
      {"e\xcc\x81", 1},                  // e followed by a combining acute accent
      {"Cafe\xcc\x81 \xed\x95\x9c", 7},  // combining mark, blank, one Hangul syllable
      {"a\tb", 2},                       // control characters take no column
      {"\xff\xfe", 2},                   // bytes that are not UTF-8 count one each
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(DisplayWidth(row.text), row.want);
  }
}

TEST(ColorizeTest, WrapsInOnePiece) {
  EXPECT_EQ(Colorize("FAILED", "31;1"), "\x1b[31;1mFAILED\x1b[0m");
  EXPECT_EQ(Colorize("", "1"), "\x1b[1m\x1b[0m");
}

TEST(TerminalTest, DetectsTerminalsOnlyForFileReadersOnATerminal) {
  test_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(IsTerminal(pty.terminal_fd()));
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_EQ(TerminalFd(FileReader(pty.terminal_fd())), pty.terminal_fd());
  EXPECT_EQ(TerminalFd(FileReader(fds[0])), -1);
  EXPECT_EQ(TerminalFd(io::StringReader("x")), -1);
  close(fds[0]);
  close(fds[1]);
}

TEST(ReadPasswordTest, ReadsWithoutEchoAndRestoresTheMode) {
  test_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.EchoOn());
  error::Outcome<std::string> got;
  std::thread reader([&] { got = ReadHiddenLine(pty.terminal_fd()); });
  ASSERT_TRUE(pty.WaitForEcho(false));
  pty.Type("s3cr\xc3\xa9t\r");  // the terminal turns the carriage return into a line feed
  reader.join();
  ASSERT_TRUE(got.ok()) << got.error.Message();
  EXPECT_EQ(got.value, "s3cr\xc3\xa9t");
  EXPECT_TRUE(pty.EchoOn());
  // The typed secret was not echoed back.
  EXPECT_EQ(pty.Drain().find("s3cr"), std::string::npos);
}

TEST(ReadPasswordTest, EndOfInputFailsWithEof) {
  test_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  pty.Type("\x04");  // end of input on an empty line
  auto got = ReadHiddenLine(pty.terminal_fd());
  EXPECT_EQ(got.error.Message(), "EOF");
  EXPECT_TRUE(pty.EchoOn());
}

TEST(ReadPasswordTest, NotATerminalFailsBeforeReading) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto got = ReadHiddenLine(fds[0]);
  EXPECT_TRUE(got.error);
  EXPECT_EQ(got.error.Message().rfind("tcgetattr: ", 0), 0u) << got.error.Message();
  close(fds[0]);
  close(fds[1]);
}

TEST(ReadPasswordTest, InterruptRestoresTheTerminalAndExitsWithTwo) {
  test_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  error::Outcome<std::string> got;
  // The replaced exit returned: the read goes on until a line arrives.
  test_support::ExpectInterruptRestoresEchoAndExitsWithTwo(
      pty, [&] { got = ReadHiddenLine(pty.terminal_fd()); }, "late\n");
  EXPECT_EQ(got.value, "late");
  // The earlier handling of interrupts is back (the default, which would end the process).
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The watches share one pipe that lives as long as the process: each interrupted read ends the
// process once, and a read after them that no interrupt reaches is not ended by what an earlier
// watch left behind.
TEST(ReadPasswordTest, EachWatchSeesOnlyItsOwnInterrupts) {
  test_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    error::Outcome<std::string> got;
    test_support::ExpectInterruptRestoresEchoAndExitsWithTwo(
        pty, [&] { got = ReadHiddenLine(pty.terminal_fd()); }, "late\n");
    EXPECT_EQ(got.value, "late");

    std::vector<int> statuses;
    platform::process::ScopedExitFunction exit([&](int status) { statuses.push_back(status); });
    std::thread reader([&] { got = ReadHiddenLine(pty.terminal_fd()); });
    EXPECT_TRUE(pty.WaitForEcho(false));
    pty.Type("calm\n");
    reader.join();
    EXPECT_EQ(got.value, "calm");
    EXPECT_TRUE(statuses.empty());
  }
}

}  // namespace
}  // namespace platform::terminal
