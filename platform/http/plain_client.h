#pragma once

#include <chrono>

// The settings of the plain HTTP client, in one table, each with what honours it over libcurl.
// ClientOptions takes its defaults from here (a client may change those); the others hold for
// every client. platform/http/transfer.cpp applies them where it sets libcurl's options.
namespace platform::http {

struct PlainClientSettings {
  // Connection set-up at most (name look-up, TCP connect and, as libcurl counts it, the TLS
  // handshake too): CURLOPT_CONNECTTIMEOUT_MS. ClientOptions::connect_timeout.
  std::chrono::milliseconds connect_timeout{30000};
  // TCP keep-alive probes after this idle time and then at this interval: CURLOPT_TCP_KEEPALIVE,
  // CURLOPT_TCP_KEEPIDLE, CURLOPT_TCP_KEEPINTVL.
  std::chrono::seconds keep_alive{30};
  // Idle connections that one client keeps at most: the client's pool of handles, each of which
  // keeps at most one connection (CURLMOPT_MAXCONNECTS). Beyond them the oldest is closed.
  int max_idle_connections = 100;
  // Idle connections kept per host (scheme, host, port and proxy): this many more than the
  // processors the process may run on. One given back beyond them is closed. The pool counts a
  // handle as keeping a connection while libcurl names one (CURLINFO_ACTIVESOCKET).
  int idle_connections_per_host_beyond_processors = 1;
  // An idle connection is closed once it has been idle this long: the pool drops its handle when
  // the client is used next. ClientOptions::idle_timeout.
  std::chrono::milliseconds idle_timeout{90000};
  // The TLS handshake of a new connection at most, from its start (libcurl sets up its TLS,
  // CURLOPT_SSL_CTX_FUNCTION) to its end (CURLINFO_APPCONNECT_TIME_T), watched while the answer is
  // awaited; past it the exchange fails with kTlsHandshakeTimeout. libcurl has no limit of its own
  // for the handshake. ClientOptions::tls_handshake_timeout.
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // The wait for an interim answer 100 (continue) to a request that asks for one (Expect:
  // 100-continue) at most; then the body goes: CURLOPT_EXPECT_100_TIMEOUT_MS.
  std::chrono::milliseconds expect_continue_timeout{1000};
  // Proxy settings from the environment, decided by proxy.h and handed to libcurl
  // (CURLOPT_PROXY, CURLOPT_NOPROXY). ClientOptions::proxy_from_environment.
  bool proxy_from_environment = true;
  // HTTP/1.1 only, over TLS too (the handshake offers http/1.1 alone): CURLOPT_HTTP_VERSION.
  bool http_1_1_only = true;
  // Certificates verified: CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST.
  // ClientOptions::verify_tls.
  bool verify_tls = true;
  // gzip asked for (Accept-Encoding added in http.cpp) and decoded (answer.cpp); libcurl decodes
  // nothing itself (CURLOPT_HTTP_CONTENT_DECODING). ClientOptions::transparent_gzip.
  bool transparent_gzip = true;
  // Redirects followed at most (redirect.cpp; libcurl follows none itself,
  // CURLOPT_FOLLOWLOCATION). ClientOptions::max_redirects.
  int max_redirects = 10;
};

inline constexpr PlainClientSettings kPlainClient{};

// The idle connections that one client keeps per host: the processors this process may run on
// and kPlainClient's number beyond them.
int IdleConnectionsPerHost();

}  // namespace platform::http
