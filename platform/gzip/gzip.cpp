#include "platform/gzip/gzip.h"

#include <algorithm>
#include <string>

namespace platform::gzip {
namespace {

using error::Error;
using error::Outcome;

// 15 window bits + 16 selects the gzip wrapper (header and CRC trailer) in zlib.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
// zlib counts in 32-bit units; larger buffers are filled in steps.
constexpr size_t kMaxStep = size_t{1} << 30;

// zlib's texts for a member that does not start like gzip.
bool IsHeaderFault(const char* msg) {
  if (msg == nullptr) return false;
  std::string_view m(msg);
  return m == "incorrect header check" || m == "unknown compression method" ||
         m == "unknown header flags set";
}

}  // namespace

Inflater::~Inflater() {
  if (started_) inflateEnd(&z_);
}

void Inflater::Feed(const char* data, size_t size) {
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_.avail_in = static_cast<uInt>(size);
}

Outcome<size_t> Inflater::Inflate(char* buffer, size_t size) {
  if (failure_) return {0, failure_};
  if (NeedsInput() || size == 0) return {0, {}};
  if (!started_) {
    if (inflateInit2(&z_, kGzipWindowBits) != Z_OK) {
      failure_ = Error("gzip: cannot start the decompressor");
      return {0, failure_};
    }
    started_ = true;
  } else if (member_end_) {
    // Another member follows the one that ended.
    inflateReset(&z_);
    member_end_ = false;
  }
  size_t room = std::min(size, kMaxStep);
  z_.next_out = reinterpret_cast<Bytef*>(buffer);
  z_.avail_out = static_cast<uInt>(room);
  int rc = inflate(&z_, Z_NO_FLUSH);
  size_t produced = room - z_.avail_out;
  output_full_ = false;
  if (rc == Z_STREAM_END) {
    member_end_ = true;
  } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
    output_full_ = z_.avail_out == 0;
  } else {
    failure_ = Error(IsHeaderFault(z_.msg)
                         ? std::string("gzip: invalid header")
                         : "gzip: invalid data: " + std::string(z_.msg ? z_.msg : "corrupt input"));
    return {0, failure_};
  }
  return {produced, {}};
}

Deflater::Deflater(int level) : level_(level) {}

Deflater::~Deflater() {
  if (started_) deflateEnd(&z_);
}

Outcome<bool> Deflater::Write(std::string_view data, const Sink& sink) {
  return Run(data, Z_NO_FLUSH, sink);
}

Outcome<bool> Deflater::Finish(const Sink& sink) { return Run({}, Z_FINISH, sink); }

Outcome<bool> Deflater::Run(std::string_view data, int flush, const Sink& sink) {
  if (!started_) {
    if (deflateInit2(&z_, level_, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return {false, Error("gzip: cannot start the compressor")};
    }
    started_ = true;
  }
  char out[32 * 1024];
  while (true) {
    size_t step = std::min(data.size(), kMaxStep);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(step);
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      rc = deflate(&z_, step < data.size() ? Z_NO_FLUSH : flush);
      if (rc == Z_STREAM_ERROR) return {false, Error("gzip: compression failed")};
      size_t produced = sizeof out - z_.avail_out;
      if (produced > 0 && !sink(out, produced)) return {false, {}};
    } while (z_.avail_out == 0 || (flush == Z_FINISH && step == data.size() && rc != Z_STREAM_END));
    data.remove_prefix(step);
    if (data.empty()) return {true, {}};
  }
}

std::string Compress(std::string_view data, int level) {
  std::string out;
  Deflater deflater(level);
  auto append = [&out](const char* p, size_t n) {
    out.append(p, n);
    return true;
  };
  // Only a bad level can fail, and the levels are the caller's constants.
  (void)deflater.Write(data, append);
  (void)deflater.Finish(append);
  return out;
}

Outcome<std::string> Decompress(std::string_view data) {
  if (data.empty()) return error::Fail<std::string>(Error("EOF"));
  Inflater inflater;
  inflater.Feed(data.data(), data.size());
  std::string out;
  char buffer[16 * 1024];
  while (!inflater.NeedsInput()) {
    auto step = inflater.Inflate(buffer, sizeof buffer);
    if (step.error) return error::Fail<std::string>(step.error);
    out.append(buffer, step.value);
  }
  if (!inflater.AtBoundary()) return error::Fail<std::string>(Error("unexpected EOF"));
  return error::Ok(std::move(out));
}

bool HasGzipMagic(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

}  // namespace platform::gzip
