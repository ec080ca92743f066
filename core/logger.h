#pragma once

#include <fmt/printf.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The levelled logger that the core writes its lines to. Formats are printf-style (%s, %d, ...)
// and are filled by fmt::sprintf; texts from the network are always passed as inserts, never as
// formats.
namespace core {

using LogLevel = int;
inline constexpr LogLevel LevelNone = 0;
inline constexpr LogLevel LevelError = 1;
inline constexpr LogLevel LevelWarn = 2;
inline constexpr LogLevel LevelInfo = 3;
inline constexpr LogLevel LevelDebug = 4;

// Writes whole lines, one at a time, each with the local date and time in front
// ("2006/01/02 15:04:05 ") and a line break added when the text has none. Every line passes
// through platform::redact::Masker::kText, whoever wrote it: the secrets the program holds and the
// password of every URL are masked, the last line of defence behind the dumps' own masking. Then
// its control characters are made visible (platform::text::Visible, keeping CRLF line ends),
// whichever sink takes it: standard error, a terminal, a FIFO or a file.
class LineLogger {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Now = std::function<std::time_t()>;

  // sink receives each finished line; now gives the time stamp (the current time when absent).
  explicit LineLogger(Sink sink, Now now = {});
  // A line logger over a C stream (standard output, standard error, an open log file). A log
  // file that is a pipe whose reader has gone takes no more lines, and the process goes on.
  static std::shared_ptr<LineLogger> ToFile(std::FILE* file);

  void Println(std::string_view text);

 private:
  Sink sink_;
  Now now_;
  std::mutex mu_;
};

class Logger {
 public:
  virtual ~Logger() = default;

  virtual LogLevel GetLogLevel() const = 0;
  virtual void SetLogLevel(LogLevel level) = 0;
  virtual bool IsLogLevelEnabled(LogLevel level) const = 0;
  // Writes an already formatted text at level, without a prefix of its own.
  virtual void LogText(LogLevel level, std::string_view text) = 0;

  // A line at level, without a prefix of its own.
  template <class... Args>
  void Log(LogLevel level, std::string_view format, const Args&... inserts) {
    if (!IsLogLevelEnabled(level)) return;
    LogText(level, Format(format, inserts...));
  }
  template <class... Args>
  void Debug(std::string_view format, const Args&... inserts) {
    Prefixed(LevelDebug, "[Debug] ", format, inserts...);
  }
  template <class... Args>
  void Info(std::string_view format, const Args&... inserts) {
    Prefixed(LevelInfo, "[Info] ", format, inserts...);
  }
  template <class... Args>
  void Warn(std::string_view format, const Args&... inserts) {
    Prefixed(LevelWarn, "[Warn] ", format, inserts...);
  }
  template <class... Args>
  void Error(std::string_view format, const Args&... inserts) {
    Prefixed(LevelError, "[Error] ", format, inserts...);
  }

 private:
  template <class... Args>
  static std::string Format(std::string_view format, const Args&... inserts) {
    if constexpr (sizeof...(Args) == 0) {
      return fmt::sprintf(fmt::string_view(format.data(), format.size()));
    } else {
      return fmt::sprintf(fmt::string_view(format.data(), format.size()), inserts...);
    }
  }
  template <class... Args>
  void Prefixed(LogLevel level, std::string_view prefix, std::string_view format,
                const Args&... inserts) {
    if (!IsLogLevelEnabled(level)) return;
    std::string full(prefix);
    full.append(format);
    LogText(level, Format(full, inserts...));
  }
};

// The core's logger: Error lines go to the error line logger, every other level to the info line
// logger. A missing line logger is made on first use: standard output for info, standard error
// for errors.
class SDKLoggerImpl : public Logger {
 public:
  SDKLoggerImpl(LogLevel level, std::shared_ptr<LineLogger> infoLogger,
                std::shared_ptr<LineLogger> errorLogger);

  LogLevel GetLogLevel() const override;
  void SetLogLevel(LogLevel level) override;
  bool IsLogLevelEnabled(LogLevel level) const override;
  void LogText(LogLevel level, std::string_view text) override;

 private:
  LogLevel logLevel;
  std::shared_ptr<LineLogger> infoLogger;
  std::shared_ptr<LineLogger> errorLogger;
  std::once_flag infoInit;
  std::once_flag errorInit;
};

std::shared_ptr<SDKLoggerImpl> NewLogger(LogLevel level, std::shared_ptr<LineLogger> infoLogger,
                                         std::shared_ptr<LineLogger> errorLogger);

// Replaces the package-wide logger (at start: an SDKLoggerImpl at LevelError).
void SetLogger(std::shared_ptr<Logger> logger);
// The package-wide logger that the core writes to (never null).
std::shared_ptr<Logger> GetLogger();

}  // namespace core
