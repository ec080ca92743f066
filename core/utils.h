#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

// Small helpers shared across the core.
namespace core {

// application/json and application/merge-patch+json, in any case, with or without parameters.
bool IsJSONMimeType(std::string_view mimeType);
// application/json-patch+json, in any case, with or without parameters.
bool IsJSONPatchMimeType(std::string_view mimeType);

// True when str begins with '{' or '"', or ends with '}' or '"'; false for an empty text.
bool HasBadFirstOrLastChar(std::string_view str);

std::string StringNilMapper(const std::optional<std::string>& s);
std::string StringNilMapper(const std::string* s);

bool SliceContains(const std::vector<std::string>& slice, std::string_view contains);

// Whole seconds since 1970-01-01 UTC.
int64_t GetCurrentTime();

// The user's home directory: HOME, else the password database's entry for the process's user;
// empty when neither gives one.
std::string UserHomeDir();

// A JSON list written as a list of texts ("a", 1, true -> a, 1, true). Errors: "The 'slice'
// parameter cannot be nil" for nullptr, "The 'slice' parameter must be a slice" for a value that
// is not a list.
[[nodiscard]] platform::error::Outcome<std::vector<std::string>> ConvertSlice(
    const platform::json::Json* slice);

// Gzip (default level) of what its source gives, produced as it is read. Nothing happens until
// the first Read: that starts a background task that compresses into a pipe without a buffer of
// its own, so the task writes only as fast as the reader reads. Until then the plain source is
// left as it was given, so that a dump can show the body's text before compression without
// changing what is sent. A read failure of the source reaches the reading side as that error;
// closing the reader stops the task (or, before the first Read, closes the source).
class GzipCompressionReader : public platform::io::Reader {
 public:
  explicit GzipCompressionReader(std::shared_ptr<platform::io::Reader> source);
  ~GzipCompressionReader() override;
  GzipCompressionReader(const GzipCompressionReader&) = delete;
  GzipCompressionReader& operator=(const GzipCompressionReader&) = delete;

  platform::io::ReadResult Read(char* buffer, size_t size) override;
  void Close() override;
  // A new compressing reader over the same text when the plain source is held in memory (so that
  // a redirect that keeps the body can send it again); nullptr for a streamed source.
  std::shared_ptr<platform::io::Reader> Replay() const override;

  // The plain source while compressing has not begun; nullptr after the first Read or Close.
  std::shared_ptr<platform::io::Reader> Source() const;
  // Puts source in place of the plain source (such as one that gives back bytes read ahead of
  // it first); false, and nothing changed, once compressing has begun or the reader was closed.
  bool ReplaceSource(std::shared_ptr<platform::io::Reader> source);

 private:
  struct Task;
  mutable std::mutex mu_;
  std::shared_ptr<platform::io::Reader> source_;
  // The source as given when it is a text in memory; kept for Replay after it was read.
  std::shared_ptr<platform::io::Reader> in_memory_;
  std::unique_ptr<Task> task_;
  bool closed_ = false;
};

// A GzipCompressionReader over uncompressedReader.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<platform::io::Reader>>
NewGzipCompressionReader(std::shared_ptr<platform::io::Reader> uncompressedReader);

// A duration as text. Below a second: one unit, ns, µs or ms, with its fraction ("500ms",
// "1.5µs"). From a second on: seconds with their fraction, after the minutes when there are any,
// after the hours when there are any ("1.5s", "2m0s", "1h0m5s"). Fractions lose their trailing
// zeros; zero is "0s", and a negative duration has a '-' in front.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace core
