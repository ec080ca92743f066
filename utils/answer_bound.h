#pragma once

#include <cstdint>

#include "core/base_service.h"

namespace utils {

// The most bytes the plug-in reads of one answer body (after gzip decoding). The answers of its
// commands are a few hundred bytes; this is thousands of times more, and small enough that a
// hostile or broken service cannot make the process hold gigabytes.
inline constexpr int64_t kMaxAnswerBytes = 8 << 20;

// Gives the service a client of its own whose transport stops reading an answer body past limit
// bytes, keeping every other setting of the client it had (retries, certificate checks, the
// sleeper and logger of the retry loop). Other services sharing the old client are not changed.
void BoundAnswerBodies(core::BaseService& service, int64_t limit = kMaxAnswerBytes);

}  // namespace utils
