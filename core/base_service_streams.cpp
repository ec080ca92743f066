#include "core/base_service_internal.h"

namespace core {

using platform::error::Error;

namespace {

// A stream that fails every read with one error.
class FailedReader : public platform::io::Reader {
 public:
  explicit FailedReader(Error error) : error_(std::move(error)) {}
  platform::io::ReadResult Read(char*, size_t) override { return {0, error_}; }

 private:
  Error error_;
};

}  // namespace

namespace internal {

// The bytes read before a failure, then that failure on every read.
std::shared_ptr<platform::io::Reader> FailingAfter(std::string data, Error error) {
  return std::make_shared<PrefixedReader>(std::move(data),
                                          std::make_shared<FailedReader>(std::move(error)));
}

}  // namespace internal

}  // namespace core
