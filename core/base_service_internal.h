#pragma once

// The pieces of the request pipeline that its files share. BaseService::Request
// (base_service.cpp) runs the stages; the dumps, the retry loop, the decoding of answers, the
// stream wrappers and the readers of numbers and truth values each have a file of their own.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base_service.h"
#include "core/detailed_response.h"
#include "core/logger.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"
#include "platform/text/text.h"

namespace core::internal {

// Stream wrappers (base_service_streams.cpp).

// A stream that gives bytes already read off a stream first, then the rest of that stream: what a
// dump read ahead of a body or an answer is put back in front of what it did not read.
class PrefixedReader : public platform::io::Reader {
 public:
  PrefixedReader(std::string prefix, std::shared_ptr<platform::io::Reader> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    if (pos_ < prefix_.size()) {
      size_t n = std::min(size, prefix_.size() - pos_);
      std::memcpy(buffer, prefix_.data() + pos_, n);
      pos_ += n;
      if (pos_ == prefix_.size()) Release();
      return {n, {}};
    }
    return rest_->Read(buffer, size);
  }
  void Close() override {
    Release();
    rest_->Close();
  }

 private:
  // The prefix's memory goes once it has been given (or the stream closed).
  void Release() {
    std::string().swap(prefix_);
    pos_ = 0;
  }

  std::string prefix_;
  size_t pos_ = 0;
  std::shared_ptr<platform::io::Reader> rest_;
};

// The bytes read before a failure, then that failure on every read.
std::shared_ptr<platform::io::Reader> FailingAfter(std::string data, platform::error::Error error);

// Numbers and truth values of settings and headers (base_service_numbers.cpp).

// A decimal integer: an optional sign, then digits only, their value at most INT64_MAX.
bool ParseDecimal(std::string_view text, int64_t* out);
// A truth value of a setting, read as flags and configuration values are read.
using platform::text::ParseBool;
// A decimal integer within the signed 32-bit range; 0 when unreadable.
int ParseInt32OrZero(std::string_view s);

// Dumps (base_service_dump.cpp).

// What the answer dump shows of the body.
enum class AnswerBody {
  kRead,          // read whole for the dump; it stays readable for the stages after
  kOmitted,       // kept out of the dump: the answer carries a secret
  kLeftToCaller,  // a stream the caller reads: not read here, so that the dump never holds it up
};

// Dump of the request at Debug, without changing what is sent.
void DumpOutbound(Logger& logger, platform::http::Request* req);
// Dump of the answer at Debug, as received.
void DumpInbound(Logger& logger, platform::http::Response* resp, AnswerBody body);

// Decoding of answers (base_service_decode.cpp).

bool IsSuccess(int status_code);
// Status to error: an answer outside 2xx becomes an error.
platform::error::Error StatusToError(platform::http::Response& resp, DetailedResponse* response);
// Decode: a 2xx answer into the caller's result target and the detailed response's Result.
platform::error::Error DecodeResult(platform::http::Response& resp, const ResultTarget& result,
                                    DetailedResponse* response);

}  // namespace core::internal
