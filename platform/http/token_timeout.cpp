/*
 * Each public function passes its limit and its own variable's name to one helper, which reads the
 * environment on each call and falls back to the limit given whenever the text does not qualify.
 */
#include "platform/http/token_timeout.h"

#ifdef PELORIN_TEST_HOOKS
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#endif

namespace platform::http {
namespace {

// limit, or the shorter one that variable holds in a build with test hooks.
std::chrono::milliseconds ShortenedInTests([[maybe_unused]] const char* variable,
                                           std::chrono::milliseconds limit) {
#ifdef PELORIN_TEST_HOOKS
  if (const char* text = std::getenv(variable)) {
    const char* end = text + std::strlen(text);
    int64_t milliseconds = 0;
    const auto [rest, failure] = std::from_chars(text, end, milliseconds);
    // The whole text must be a number: from_chars skips no leading space, and rest short of end
    // means trailing characters, as in "2s". With a limit of 30000, "2000" gives 2000.
    if (failure == std::errc() && rest == end && milliseconds > 0 && limit.count() > 0 &&
        milliseconds < limit.count()) {
      return std::chrono::milliseconds(milliseconds);
    }
  }
#endif
  return limit;
}

}  // namespace

std::chrono::milliseconds TokenTimeout(std::chrono::milliseconds limit) {
  return ShortenedInTests("PELORIN_TEST_TOKEN_TIMEOUT_MS", limit);
}

std::chrono::milliseconds TlsHandshakeTimeout(std::chrono::milliseconds limit) {
  return ShortenedInTests("PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS", limit);
}

}  // namespace platform::http
