#pragma once

#include <cstdint>
#include <string>

#include "platform/gzip/gzip.h"

// Test support: a small gzip member that expands to a large run of one byte, for tests of what a
// program holds in memory while it reads a compressed answer.
namespace test_support {

inline std::string GzipOfRepeatedByte(uint64_t expanded_size, char byte = ' ') {
  platform::gzip::Deflater deflater(9);
  const std::string block(1 << 20, byte);
  std::string out;
  const auto sink = [&out](const char* data, size_t size) {
    out.append(data, size);
    return true;
  };
  for (uint64_t left = expanded_size; left > 0;) {
    const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
    left -= n;
    if (!deflater.Write(std::string_view(block.data(), n), sink).ok()) return {};
  }
  if (!deflater.Finish(sink).ok()) return {};
  return out;
}

}  // namespace test_support
