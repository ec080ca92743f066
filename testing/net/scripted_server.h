#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/loopback_listener.h"
#include "testing/test_server.h"

struct ssl_st;  // OpenSSL's SSL

// Test support: a loopback server whose connections are driven by a script, for what the queue
// server cannot show: bodies sent in pieces with pauses, connections counted, TLS handshakes.
namespace test_support::net {

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

struct CertificateSpec {
  std::string common_name = "127.0.0.1";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
  // Validity relative to now.
  std::chrono::seconds not_before = std::chrono::hours(-1);
  std::chrono::seconds not_after = std::chrono::hours(24);
};

// A self-signed certificate made in-process (EC P-256).
TlsIdentity MakeSelfSignedCertificate(const CertificateSpec& spec = {});

class ScriptedServer;

// One accepted connection as a script sees it.
class Connection {
 public:
  // Reads one request (head and a Content-Length or chunked body). False when the peer closed.
  bool ReadRequest(RecordedRequest* out);
  bool Send(std::string_view bytes);
  // Waits, returning early (false) when the server stops.
  bool Sleep(std::chrono::milliseconds d);
  // 1 for the first connection of the server, 2 for the next, ...
  int number() const { return number_; }

 private:
  friend class ScriptedServer;
  struct Io;
  Connection(ScriptedServer* server, std::shared_ptr<Io> io, int number);

  ScriptedServer* server_;
  std::shared_ptr<Io> io_;
  int number_;
  RequestReader reader_;
};

// Runs script on its own thread for each accepted connection; the connection closes when the
// script returns.
using Script = std::function<void(Connection&)>;

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script, std::optional<TlsIdentity> tls = std::nullopt);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" or "https://..." with TLS.
  std::string url() const;
  int connection_count() const { return listener_.accepted(); }
  // Every request read through Connection::ReadRequest, in order.
  std::vector<RecordedRequest> requests() const;
  bool stopping() const { return listener_.stopping(); }
  // With TLS: the application protocols (ALPN) that the last client offered in its handshake, in
  // its order; empty when it offered none. The server chooses none of them.
  std::vector<std::string> offered_protocols() const;

 private:
  friend class Connection;
  void Serve(int fd, int number);
  void Record(const RecordedRequest& r);
  // OpenSSL's choice of an application protocol: records what the client offered.
  static int OnProtocols(ssl_st* ssl, const unsigned char** out, unsigned char* out_size,
                         const unsigned char* in, unsigned in_size, void* self);

  Script script_;
  std::shared_ptr<void> tls_ctx_;  // SSL_CTX, none without TLS
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> offered_protocols_;
  // Last: it starts after and stops before what its connections use.
  LoopbackListener listener_;
};

// An HTTP/1.1 answer with a Content-Length.
std::string Answer(int status, std::string_view reason, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});

// Sends an HTTP/1.1 answer whose body of body_size bytes is body_start followed by the byte fill
// repeated, in pieces of 64 KiB, so that an answer of gigabytes is never held. False as soon as
// a send fails (the peer closed), true once the whole body went out.
bool SendRepeatedBody(Connection& c, int status, std::string_view reason,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body_start, char fill, uint64_t body_size);

}  // namespace test_support::net
