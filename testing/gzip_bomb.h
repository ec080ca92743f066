#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

// Test support: a small gzip member that expands to a large run of one byte, for tests of what a
// program holds in memory while it reads a compressed answer (the caller links zlib).
namespace test_support {

inline std::string GzipOfRepeatedByte(uint64_t expanded_size, char byte = ' ') {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const std::string block(1 << 20, byte);
  std::string out;
  char buffer[1 << 16];
  uint64_t left = expanded_size;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace test_support
