#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::io {

// Result of one Read: n bytes were stored. n == 0 with no error means the end of the data.
struct ReadResult {
  size_t n = 0;
  error::Error error;
};

// A readable byte stream. Streams are shared through std::shared_ptr: a request body, an answer
// body handed to the caller, the reading end of a pipe.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most size bytes into buffer; blocks until at least one byte, the end or a failure.
  virtual ReadResult Read(char* buffer, size_t size) = 0;
  // Releases the stream early. Later reads report the end or an error. Idempotent.
  virtual void Close() {}
  // A new stream of the same bytes from their start, for a body that must be sent again (a
  // redirect that keeps the body); nullptr when the bytes cannot be had again. Works also after
  // this stream was read or closed.
  virtual std::shared_ptr<Reader> Replay() const { return nullptr; }
};

// A stream over a text held in memory.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  ReadResult Read(char* buffer, size_t size) override;
  void Close() override { pos_ = data_.size(); }
  std::shared_ptr<Reader> Replay() const override;
  // The whole text, whatever has been read of it.
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

std::shared_ptr<Reader> FromString(std::string data);

// Reads the stream to its end into *out (appending). Returns the first read error.
[[nodiscard]] error::Error ReadAll(Reader& reader, std::string* out);

// Reads and throws away at most limit bytes.
[[nodiscard]] error::Error Discard(Reader& reader, size_t limit);

}  // namespace platform::io
