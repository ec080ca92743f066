/*
 * Serves bytes from a string through the Reader interface, and drains any Reader to its end or up
 * to a limit.
 */
#include "platform/io/reader.h"

#include <algorithm>
#include <cstring>

namespace platform::io {

ReadResult StringReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return ReadResult{n, {}};
}

// Copies the whole text, so the new stream starts at 0 wherever pos_ stands.
std::shared_ptr<Reader> StringReader::Replay() const { return FromString(data_); }

std::shared_ptr<Reader> FromString(std::string data) {
  return std::make_shared<StringReader>(std::move(data));
}

error::Error ReadAll(Reader& reader, std::string* out) {
  char buffer[16384];
  for (;;) {
    ReadResult r = reader.Read(buffer, sizeof buffer);
    // Bytes are appended before the error is looked at, so data that arrives together with a
    // failure is kept.
    out->append(buffer, r.n);
    if (r.error) return r.error;
    if (r.n == 0) return {};
  }
}

error::Error Discard(Reader& reader, size_t limit) {
  char buffer[4096];
  while (limit > 0) {
    ReadResult r = reader.Read(buffer, std::min(limit, sizeof buffer));
    if (r.error) return r.error;
    if (r.n == 0) return {};
    limit -= r.n;
  }
  return {};
}

}  // namespace platform::io
