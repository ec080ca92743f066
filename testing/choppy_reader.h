#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/error/error.h"
#include "platform/io/reader.h"

// Test support: a request or answer body that comes in small pieces.
namespace test_support {

// Hands out its data in pieces of at most piece bytes; at the end it fails with failure when that
// is given (as a broken connection or a failing disk would), else it ends. Records a Close.
class ChoppyReader : public platform::io::Reader {
 public:
  explicit ChoppyReader(std::string data, std::string failure = "", size_t piece = 4)
      : data_(std::move(data)), failure_(std::move(failure)), piece_(piece) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    if (pos_ == data_.size()) {
      return {0, failure_.empty() ? platform::error::Error() : platform::error::Error(failure_)};
    }
    const size_t n = std::min({size, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return {n, {}};
  }
  void Close() override { closed = true; }
  bool closed = false;

 private:
  std::string data_;
  std::string failure_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace test_support
