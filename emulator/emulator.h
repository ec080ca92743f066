#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error/error.h"

namespace httplib {
class Server;
}

// A local stand-in for one instance of the database service: it serves the capacity,
// audit-event and current-throughput endpoints with state, checks the credentials it was started
// with and answers errors with the service's JSON error bodies. It listens on 127.0.0.1 only.
namespace emulator {

enum class AuthKind { kNone, kBasic, kBearer };

struct Credentials {
  AuthKind kind = AuthKind::kNone;
  std::string username;  // kBasic
  std::string password;  // kBasic
  std::string token;     // kBearer
};

// Consumption of provisioned capacity within the current second.
struct Consumption {
  int64_t query = 0;
  int64_t read = 0;
  int64_t write = 0;
};

struct Options {
  int port = 0;  // 0: any free port
  Credentials credentials;
  int64_t blocks = 1;                            // initial capacity, current and target
  std::vector<std::string> types{"management"};  // initial audit-event types
  Consumption consumption;                       // what the current-throughput endpoint shows
  // Receives one line per answered request (method, target, status); null: no log. Credentials
  // are never part of the line.
  std::function<void(const std::string&)> request_log;
};

// The blocks an instance may be given; the upper bound keeps the derived rates (100 reads per
// block) far from overflow.
inline constexpr int64_t kMinBlocks = 1;
inline constexpr int64_t kMaxBlocks = 1000000;

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on the chosen (or a free) port and serves on a thread of its own.
  [[nodiscard]] platform::error::Error Start();
  // Stops serving and joins the thread; safe to call more than once.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

 private:
  struct State;
  void Register();

  Options options_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<State> state_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace emulator
