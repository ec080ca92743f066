#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/io/reader.h"

// The content of large uploads in tests and benchmarks: one block of pseudo-random bytes,
// repeated. The block is far larger than gzip's window, so compressing it costs what compressing
// real binary content costs, and any byte out of place is seen.
namespace test_support {

inline const std::string& PatternBlock() {
  static const std::string block = [] {
    std::string b(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return block;
}

// Whether size bytes at offset of the content are data.
inline bool MatchesPattern(size_t offset, const char* data, size_t size) {
  const std::string& block = PatternBlock();
  for (size_t done = 0; done < size;) {
    const size_t at = (offset + done) % block.size();
    const size_t step = std::min(size - done, block.size() - at);
    if (std::memcmp(data + done, block.data() + at, step) != 0) return false;
    done += step;
  }
  return true;
}

// size bytes of the content, made while they are read; counts what it gave.
class PatternReader : public platform::io::Reader {
 public:
  explicit PatternReader(size_t size) : size_(size) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    const std::string& block = PatternBlock();
    const size_t given = given_.load();
    const size_t n = std::min(size, size_ - given);
    for (size_t done = 0; done < n;) {
      const size_t at = (given + done) % block.size();
      const size_t step = std::min(n - done, block.size() - at);
      std::memcpy(buffer + done, block.data() + at, step);
      done += step;
    }
    given_ += n;
    return {n, {}};
  }
  std::atomic<size_t> given_{0};

 private:
  const size_t size_;
};

}  // namespace test_support
