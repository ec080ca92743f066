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
