#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/loopback_listener.h"

// Test support: an in-process loopback HTTP server that records every request and answers from
// a queue or a handler.
namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as received: path and query, undecoded
  std::string path;    // target up to '?'
  std::string query;   // target after '?', undecoded; empty when none
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received, in order
  std::string body;  // the body as received (a gzip body stays compressed)

  // First value under name (case-insensitive); nullopt when absent.
  std::optional<std::string> Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const;
};

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before answering (for time-out tests).
  std::chrono::milliseconds delay{0};
  // Sends the headers and this many bytes of the body, then closes the connection.
  std::optional<size_t> close_after_body_bytes;

  static CannedResponse Json(int status, std::string body);
  static CannedResponse Text(int status, std::string body, std::string content_type = "text/plain");
};

// Reads HTTP/1.1 requests from one connection through recv, which gives the number of bytes it
// stored (0 or less when the connection ended).
class RequestReader {
 public:
  using Recv = std::function<long(char* buffer, size_t size)>;
  explicit RequestReader(Recv recv) : recv_(std::move(recv)) {}

  // Reads one request: the head and a Content-Length or chunked body. False when the connection
  // ended before a whole request arrived.
  bool Read(RecordedRequest* req);

 private:
  bool Fill();
  // Reads a line ending in CRLF (stored without it).
  bool Line(std::string* out);
  bool Bytes(size_t n, std::string* out);

  Recv recv_;
  std::string buf_;
};

using Handler = std::function<CannedResponse(const RecordedRequest&)>;

// The handler of a TestServer and the count of its calls that are running, shared by the server
// and the scopes that SetHandler gives out, so that either may end first.
struct HandlerSlot {
  std::mutex mu;
  std::condition_variable idle;
  Handler handler;
  uint64_t generation = 0;
  int calls = 0;
};

// Keeps a handler installed by TestServer::SetHandler for its own lifetime. Its destructor takes
// the handler out again (unless a later SetHandler replaced it) and waits until no connection is
// inside a handler call, which also orders every read that the handler made before what follows.
// A handler can only refer to what was declared before the SetHandler call, so a scope kept in a
// variable there ends before anything the handler reads dies.
class [[nodiscard]] HandlerScope {
 public:
  HandlerScope() = default;
  HandlerScope(HandlerScope&& other) noexcept = default;
  HandlerScope& operator=(HandlerScope&& other) noexcept;
  ~HandlerScope();

 private:
  friend class TestServer;
  HandlerScope(std::shared_ptr<HandlerSlot> slot, uint64_t generation)
      : slot_(std::move(slot)), generation_(generation) {}
  void Release();

  std::shared_ptr<HandlerSlot> slot_;
  uint64_t generation_ = 0;
};

// Listens on 127.0.0.1 on a free port from construction until destruction. Answers each request
// with the next queued response, else through the handler, else with 404 and an empty body.
class TestServer {
 public:
  TestServer();
  // On another IPv4 address of the loopback device (see LoopbackListener).
  explicit TestServer(const std::string& address);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return listener_.port(); }
  // "http://<address>:<port>"
  std::string url() const;

  void Enqueue(CannedResponse response);
  // Answers requests through handler (when the queue is empty) while the returned scope lives;
  // keep it in a variable (in a fixture, a member declared after what the handler reads).
  HandlerScope SetHandler(Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // The last request; aborts the test when there is none.
  RecordedRequest last() const;
  // Blocks until at least n requests arrived or the time passes; true when they did.
  bool WaitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void HandleConnection(int fd);
  // Through the handler, else 404 with an empty body.
  CannedResponse Answer(const RecordedRequest& req);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<CannedResponse> queue_;
  std::shared_ptr<HandlerSlot> handler_ = std::make_shared<HandlerSlot>();
  std::vector<RecordedRequest> requests_;
  std::string address_;
  // Last: it starts after and stops before what its connections use.
  LoopbackListener listener_;
};

// A temporary directory removed (with its contents) on destruction.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Sets, replaces or removes environment variables for its lifetime and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Unsets the proxy variables so that loopback requests go direct.
  void ClearProxies();

 private:
  void Remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes text to path (creating or truncating it). Aborts the test on failure.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
// The permission bits of path (07777 of its mode); fails the running test when there is no file.
unsigned FileMode(const std::string& path);

// Source tree root (from TEST_SOURCE_DIR, set by CTest).
std::string SourceDir();

}  // namespace test_support
