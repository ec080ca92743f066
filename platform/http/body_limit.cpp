/*
 * Counts the bytes handed to the reader and replaces the first read that would pass the limit with
 * a failure, which later reads repeat.
 */
#include "platform/http/body_limit.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/http/http.h"

namespace platform::http::internal {

std::string BodyTooLargeText(int64_t limit) {
  return fmt::format(
      "the answer body is larger than {} bytes, the most this program accepts; the exchange was "
      "stopped",
      limit);
}

io::ReadResult BoundedBody::Read(char* buffer, size_t size) {
  if (failure_) return {0, failure_};
  // One byte more than what is still allowed tells a body at the bound from one past it.
  const int64_t room = limit_ - given_;
  // With a limit of 10 and 8 given, room is 2 and at most 3 bytes are asked for. Two are passed
  // on; a third proves the body too long, and that whole read is withheld.
  const size_t ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), room + 1));
  io::ReadResult r = body_->Read(buffer, ask);
  if (r.error || r.n == 0) return r;
  if (static_cast<int64_t>(r.n) > room) {
    failure_ = error::Error(BodyTooLargeText(limit_),
                            std::make_shared<TransportFailure>(FailureKind::kBodyTooLarge));
    body_->Close();
    return {0, failure_};
  }
  given_ += static_cast<int64_t>(r.n);
  return r;
}

}  // namespace platform::http::internal

namespace platform::http {

std::shared_ptr<io::Reader> BoundBody(std::shared_ptr<io::Reader> body, int64_t limit) {
  return std::make_shared<internal::BoundedBody>(std::move(body), limit);
}

}  // namespace platform::http
