#pragma once

#include <memory>

#include "core/detailed_response.h"
#include "platform/error/error.h"

namespace core {

// What an operation returns: its decoded result (a list result keeps the elements decoded
// before a failure), the detailed response of the exchange (absent when nothing was sent or no
// answer came) and the error (empty on success).
template <class T>
struct [[nodiscard]] Result {
  std::shared_ptr<T> result;
  std::shared_ptr<DetailedResponse> response;
  platform::error::Error error;

  bool ok() const { return error.ok(); }
};

}  // namespace core
