#include "core/logger.h"

#include <atomic>
#include <ctime>

#include "platform/io/write.h"
#include "platform/redact/redact.h"
#include "platform/text/visible.h"

namespace core {

LineLogger::LineLogger(Sink sink, Now now) : sink_(std::move(sink)), now_(std::move(now)) {}

std::shared_ptr<LineLogger> LineLogger::ToFile(std::FILE* file) {
  // Standard output and standard error keep the process's own rule for a broken pipe.
  const bool standard = file == stdout || file == stderr;
  return std::make_shared<LineLogger>([file, standard](std::string_view line) {
    if (standard) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fflush(file);
      return;
    }
    // A log file may be a pipe whose reader has gone: its lines are lost, the process goes on.
    platform::io::WriteWithoutSigpipe(file, line);
  });
}

void LineLogger::Println(std::string_view text) {
  std::time_t t = now_ ? now_() : std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  // Whatever a caller logs, no held secret and no URL password reaches the line. Dumps carry a
  // service's headers and bodies: none of their control characters reaches the destination, a
  // terminal or a file read later on one (the dumps' own CRLF line ends stay).
  line.append(platform::text::Visible(
      platform::redact::Bounded(platform::redact::Masker::kText, text), {.keep_crlf = true}));
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  sink_(line);
}

SDKLoggerImpl::SDKLoggerImpl(LogLevel level, std::shared_ptr<LineLogger> info,
                             std::shared_ptr<LineLogger> error)
    : logLevel(level), infoLogger(std::move(info)), errorLogger(std::move(error)) {}

LogLevel SDKLoggerImpl::GetLogLevel() const { return logLevel; }
void SDKLoggerImpl::SetLogLevel(LogLevel level) { logLevel = level; }
bool SDKLoggerImpl::IsLogLevelEnabled(LogLevel level) const { return level <= logLevel; }

void SDKLoggerImpl::LogText(LogLevel level, std::string_view text) {
  if (!IsLogLevelEnabled(level)) return;
  if (level == LevelError) {
    std::call_once(errorInit, [this] {
      if (!errorLogger) errorLogger = LineLogger::ToFile(stderr);
    });
    errorLogger->Println(text);
  } else {
    std::call_once(infoInit, [this] {
      if (!infoLogger) infoLogger = LineLogger::ToFile(stdout);
    });
    infoLogger->Println(text);
  }
}

std::shared_ptr<SDKLoggerImpl> NewLogger(LogLevel level, std::shared_ptr<LineLogger> infoLogger,
                                         std::shared_ptr<LineLogger> errorLogger) {
  return std::make_shared<SDKLoggerImpl>(level, std::move(infoLogger), std::move(errorLogger));
}

namespace {
std::shared_ptr<Logger>& LoggerSlot() {
  static std::shared_ptr<Logger> logger = NewLogger(LevelError, nullptr, nullptr);
  return logger;
}
std::mutex& LoggerMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void SetLogger(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  std::lock_guard lock(LoggerMutex());
  LoggerSlot() = std::move(logger);
}

std::shared_ptr<Logger> GetLogger() {
  std::lock_guard lock(LoggerMutex());
  return LoggerSlot();
}

}  // namespace core
