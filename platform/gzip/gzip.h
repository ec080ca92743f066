#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

// gzip streams over zlib: one compressor and one decompressor that every caller shares, and
// whole-buffer helpers over them.
//
// Failure texts: "EOF" (no data at all, whole-buffer reading only), "gzip: invalid header" (the
// data does not start a gzip member), "gzip: invalid data: <cause>" (damaged compressed data or
// checksum), "unexpected EOF" (the data ends inside a member).
namespace platform::gzip {

// Incremental decompression of one or more gzip members that follow each other.
class Inflater {
 public:
  Inflater() = default;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // True when the input handed over so far is used up and no output waits for room.
  bool NeedsInput() const { return z_.avail_in == 0 && !output_full_; }
  // Hands over the next piece of compressed input; it must stay valid until NeedsInput(). Only
  // call when NeedsInput().
  void Feed(const char* data, size_t size);
  // Decompresses into buffer; gives the number of bytes stored, which is 0 when more input is
  // needed first. A failure stays: every later call gives it again.
  [[nodiscard]] error::Outcome<size_t> Inflate(char* buffer, size_t size);
  // With no input left: whether the data so far ends where a member ends (or there was none), so
  // that the end of the input is a proper end rather than "unexpected EOF".
  bool AtBoundary() const { return !started_ || member_end_; }

 private:
  z_stream z_{};
  bool started_ = false;
  bool member_end_ = false;
  // The last call filled the whole buffer: more output may wait inside zlib.
  bool output_full_ = false;
  error::Error failure_;
};

// Incremental compression into one gzip member.
class Deflater {
 public:
  // Takes each piece of output; false stops the compression (the consumer has gone).
  using Sink = std::function<bool(const char* data, size_t size)>;

  explicit Deflater(int level = Z_DEFAULT_COMPRESSION);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses data, handing the output produced so far to sink. Gives false when the sink
  // stopped; a failure of the compressor as the error.
  [[nodiscard]] error::Outcome<bool> Write(std::string_view data, const Sink& sink);
  // Ends the member (the rest of the output and the trailer).
  [[nodiscard]] error::Outcome<bool> Finish(const Sink& sink);

 private:
  error::Outcome<bool> Run(std::string_view data, int flush, const Sink& sink);

  int level_;
  z_stream z_{};
  bool started_ = false;
};

// The gzip form of data at the given level.
std::string Compress(std::string_view data, int level = Z_DEFAULT_COMPRESSION);

// The plain bytes of gzip data made of one or more members; empty data fails with "EOF".
[[nodiscard]] error::Outcome<std::string> Decompress(std::string_view data);

// Whether data starts with the two bytes that open a gzip member.
bool HasGzipMagic(std::string_view data);

}  // namespace platform::gzip
