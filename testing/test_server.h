#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

using Handler = std::function<CannedResponse(const RecordedRequest&)>;

// Listens on 127.0.0.1 on a free port from construction until destruction. Answers each request
// with the next queued response, else through the handler, else with 404 and an empty body.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  void Enqueue(CannedResponse response);
  void SetHandler(Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // The last request; aborts the test when there is none.
  RecordedRequest last() const;
  // Blocks until at least n requests arrived or the time passes; true when they did.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void Serve();
  void HandleConnection(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<CannedResponse> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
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

// Source tree root (from TEST_SOURCE_DIR, set by CTest).
std::string SourceDir();

}  // namespace test_support
