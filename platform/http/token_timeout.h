#pragma once

#include <chrono>

// The time limits that a build with test hooks (PELORIN_TEST_HOOKS) lets a test shorten through a
// variable of the environment, so that the tests of a silent peer end after a short limit instead
// of the whole one. The variable takes the limit's place when it holds a positive number of
// milliseconds below it; a limit is only ever shortened, and none (zero) stays none. A build
// without test hooks reads no variable.
namespace platform::http {

// The overall time limit of the clients that fetch tokens: limit, or
// PELORIN_TEST_TOKEN_TIMEOUT_MS.
std::chrono::milliseconds TokenTimeout(std::chrono::milliseconds limit);

// The limit of a TLS handshake (ClientOptions::tls_handshake_timeout): limit, or
// PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS.
std::chrono::milliseconds TlsHandshakeTimeout(std::chrono::milliseconds limit);

}  // namespace platform::http
