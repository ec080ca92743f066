#include "core/logger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/redact/redact.h"

namespace core {
namespace {

struct Capture {
  std::vector<std::string> lines;
  std::shared_ptr<LineLogger> Make() {
    // 2024-03-05 06:07:08 in local time, whatever the zone.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 6;
    tm.tm_min = 7;
    tm.tm_sec = 8;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return std::make_shared<LineLogger>([this](std::string_view l) { lines.emplace_back(l); },
                                        [t] { return t; });
  }
};

TEST(LoggerTest, LevelsAndLineLoggers) {
  struct Row {
    LogLevel level;
    size_t info_lines;
    size_t error_lines;
  } rows[] = {{LevelNone, 0, 0},
              {LevelError, 0, 1},
              {LevelWarn, 1, 1},
              {LevelInfo, 2, 1},
              {LevelDebug, 3, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    Capture info, error;
    auto logger = NewLogger(row.level, info.Make(), error.Make());
    logger->Error("e");
    logger->Warn("w");
    logger->Info("i");
    logger->Debug("d");
    EXPECT_EQ(info.lines.size(), row.info_lines);
    EXPECT_EQ(error.lines.size(), row.error_lines);
  }
}

TEST(LoggerTest, LineForm) {
  Capture info, error;
  auto logger = NewLogger(LevelDebug, info.Make(), error.Make());
  logger->Debug("count %d", 5);
  logger->Warn("already ends\n");
  logger->Error("bad %s", std::string("thing"));
  logger->Log(LevelInfo, "plain %s", std::string("100%"));
  ASSERT_EQ(info.lines.size(), 3u);
  EXPECT_EQ(info.lines[0], "2024/03/05 06:07:08 [Debug] count 5\n");
  EXPECT_EQ(info.lines[1], "2024/03/05 06:07:08 [Warn] already ends\n");
  EXPECT_EQ(info.lines[2], "2024/03/05 06:07:08 plain 100%\n");
  ASSERT_EQ(error.lines.size(), 1u);
  EXPECT_EQ(error.lines[0], "2024/03/05 06:07:08 [Error] bad thing\n");
}

// Every line has its URL passwords masked, whether the URL came in the format or in an insert,
// and whichever level and line logger wrote it.
TEST(LoggerTest, LinesNeverShowAURLPassword) {
  Capture info, error;
  auto logger = NewLogger(LevelDebug, info.Make(), error.Make());
  logger->Debug("GET %s", std::string("https://user-1:pw-1@example.test/db"));
  logger->Error("failed: Get \"http://user-1:pw-2@127.0.0.1:5984\": refused");
  logger->Info("%s", std::string(R"({"source":"https:\/\/user-1:pw-3@example.test\/a"})"));
  logger->Log(LevelWarn, "%s and %s", std::string("http://user-1@example.test/"),
              std::string("100% at https://example.test/a:b@c"));
  info.Make()->Println("direct http://user-1:pw-4@example.test");
  const std::vector<std::string> want_info = {
      "2024/03/05 06:07:08 [Debug] GET https://user-1:xxxxx@example.test/db\n",
      "2024/03/05 06:07:08 [Info] {\"source\":\"https:\\/\\/user-1:xxxxx@example.test\\/a\"}\n",
      "2024/03/05 06:07:08 http://user-1@example.test/ and 100% at https://example.test/a:b@c\n",
      "2024/03/05 06:07:08 direct http://user-1:xxxxx@example.test\n",
  };
  EXPECT_EQ(info.lines, want_info);
  ASSERT_EQ(error.lines.size(), 1u);
  EXPECT_EQ(error.lines[0],
            "2024/03/05 06:07:08 [Error] failed: Get \"http://user-1:xxxxx@127.0.0.1:5984\": "
            "refused\n");
}

// A secret the program holds is masked in every line, in whatever text carries it (a peer's
// words, an insert, the format), and shows again once no one holds it.
TEST(LoggerTest, LinesNeverShowAHeldSecret) {
  constexpr const char* kSecret = "held-key-77 x";
  struct Row {
    std::string name;
    std::function<void(Logger&)> log;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"in an insert", [](Logger& l) { l.Debug("sent apikey=%s", std::string(kSecret)); },
       "2024/03/05 06:07:08 [Debug] sent apikey=[REDACTED]\n"},
      {"form-escaped in a peer's echo",
       [](Logger& l) { l.Info("%s", std::string("echo: grant&apikey=held-key-77+x&x=1")); },
       "2024/03/05 06:07:08 [Info] echo: grant&apikey=[REDACTED]&x=1\n"},
      {"in the format", [](Logger& l) { l.Warn("key held-key-77 x twice held-key-77 x"); },
       "2024/03/05 06:07:08 [Warn] key [REDACTED] twice [REDACTED]\n"},
      {"beside a URL password",
       [](Logger& l) { l.Log(LevelInfo, "%s", std::string("https://u:pw-9@h/held-key-77 x")); },
       "2024/03/05 06:07:08 https://u:xxxxx@h/[REDACTED]\n"},
  };
  auto held = std::make_unique<platform::redact::Secrets>();
  held->Hold(kSecret);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Capture info;
    auto logger = NewLogger(LevelDebug, info.Make(), nullptr);
    row.log(*logger);
    ASSERT_EQ(info.lines.size(), 1u);
    EXPECT_EQ(info.lines[0], row.want);
  }
  held.reset();
  Capture info;
  NewLogger(LevelDebug, info.Make(), nullptr)->Debug("sent apikey=%s", std::string(kSecret));
  ASSERT_EQ(info.lines.size(), 1u);
  EXPECT_EQ(info.lines[0], "2024/03/05 06:07:08 [Debug] sent apikey=held-key-77 x\n");
}

// The text of a file or pipe read from its start to its end.
std::string ReadAllOf(int fd) {
  std::string out;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);  // fails on a pipe, which is read from where it is
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

// Every destination gets a service's control characters made visible, as standard error's
// writer shows them: a sink of its own, a file and a pipe (a FIFO's reader, a terminal) alike.
// The masking comes first, so that an escape can never split a secret out of its mask.
TEST(LoggerTest, ControlCharactersAreMadeVisibleOnEveryDestination) {
  struct Row {
    std::string name;
    std::string text;
    std::string want;  // the line after its time stamp
  };
  const Row rows[] = {
      {"title and screen clear", "x\x1b]0;PWNED\x07\x1b[2J y", "x\\x1b]0;PWNED\\x07\\x1b[2J y\n"},
      {"dump line ends stay", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
      {"lone carriage return", "a\rb", "a\\x0db\n"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc\n"},
      {"DEL and NUL",
       std::string("a\x7f"
                   "b\0c",
                   5),
       "a\\x7fb\\x00c\n"},
      {"C1 in UTF-8 and a lone C1 byte",
       "a\xc2\x9b"
       "b\x9b"
       "c",
       "a\\u009bb\\x9bc\n"},
      {"masked first", "https://user-1:pw-1@example.test/\x1b[2J",
       "https://user-1:xxxxx@example.test/\\x1b[2J\n"},
  };
  constexpr size_t kStamp = sizeof("2024/03/05 06:07:08 ") - 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Capture sink;
    sink.Make()->Println(row.text);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].substr(kStamp), row.want);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    LineLogger::ToFile(file)->Println(row.text);
    EXPECT_EQ(ReadAllOf(::fileno(file)).substr(kStamp), row.want);
    std::fclose(file);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* pipe_end = ::fdopen(fds[1], "a");
    ASSERT_NE(pipe_end, nullptr);
    LineLogger::ToFile(pipe_end)->Println(row.text);
    std::fclose(pipe_end);
    EXPECT_EQ(ReadAllOf(fds[0]).substr(kStamp), row.want);
    ::close(fds[0]);
  }
}

// A trace FIFO whose reader has gone: the lines are lost, the process is not ended by SIGPIPE,
// and no SIGPIPE is left pending for a later unblock to deliver.
TEST(LoggerTest, LogFileWhoseReaderHasGoneEndsNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* file = ::fdopen(fds[1], "a");
  ASSERT_NE(file, nullptr);
  auto logger = LineLogger::ToFile(file);
  logger->Println("first line");
  logger->Println("second line");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_TRUE(std::ferror(file));
  std::fclose(file);
}

TEST(LoggerTest, LevelQueries) {
  auto logger = NewLogger(LevelWarn, nullptr, nullptr);
  EXPECT_EQ(logger->GetLogLevel(), LevelWarn);
  EXPECT_TRUE(logger->IsLogLevelEnabled(LevelError));
  EXPECT_TRUE(logger->IsLogLevelEnabled(LevelWarn));
  EXPECT_FALSE(logger->IsLogLevelEnabled(LevelInfo));
  logger->SetLogLevel(LevelDebug);
  EXPECT_TRUE(logger->IsLogLevelEnabled(LevelDebug));
}

TEST(LoggerTest, PackageLoggerStartsAtErrorAndCanBeReplaced) {
  auto original = GetLogger();
  EXPECT_EQ(original->GetLogLevel(), LevelError);
  Capture info;
  SetLogger(NewLogger(LevelDebug, info.Make(), nullptr));
  GetLogger()->Debug("x");
  EXPECT_EQ(info.lines.size(), 1u);
  SetLogger(original);
}

}  // namespace
}  // namespace core
