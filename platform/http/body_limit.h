#pragma once

// Internal to platform/http: the bound on what one answer body may give its reader.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/io/reader.h"

namespace platform::http::internal {

// The text of the error a body past its bound ends with.
std::string BodyTooLargeText(int64_t limit);

// Passes the body through until the reader has had limit bytes (after any gzip decoding); a read
// that would go past them fails with a kBodyTooLarge failure and closes the body, which ends the
// exchange and drops its connection.
class BoundedBody : public io::Reader {
 public:
  BoundedBody(std::shared_ptr<io::Reader> body, int64_t limit)
      : body_(std::move(body)), limit_(limit) {}
  ~BoundedBody() override { Close(); }

  io::ReadResult Read(char* buffer, size_t size) override;
  void Close() override { body_->Close(); }

 private:
  std::shared_ptr<io::Reader> body_;
  int64_t limit_;
  int64_t given_ = 0;
  error::Error failure_;
};

}  // namespace platform::http::internal
