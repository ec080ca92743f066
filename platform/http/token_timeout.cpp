#include "platform/http/token_timeout.h"

#ifdef PELORIN_TEST_HOOKS
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#endif

namespace platform::http {

std::chrono::milliseconds TokenTimeout(std::chrono::milliseconds limit) {
#ifdef PELORIN_TEST_HOOKS
  if (const char* text = std::getenv("PELORIN_TEST_TOKEN_TIMEOUT_MS")) {
    const char* end = text + std::strlen(text);
    int64_t milliseconds = 0;
    const auto [rest, failure] = std::from_chars(text, end, milliseconds);
    if (failure == std::errc() && rest == end && milliseconds > 0 && limit.count() > 0 &&
        milliseconds < limit.count()) {
      return std::chrono::milliseconds(milliseconds);
    }
  }
#endif
  return limit;
}

}  // namespace platform::http
