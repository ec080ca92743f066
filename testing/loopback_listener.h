#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Test support: the accepting side that every loopback test server shares.
namespace test_support {

// Listens on 127.0.0.1 (or another IPv4 address of the loopback device) on a free port from
// construction until destruction and runs serve on a thread of its own for each accepted
// connection (TCP_NODELAY set); the connection is closed when serve returns. The destructor shuts
// every open connection down and waits for the threads.
class LoopbackListener {
 public:
  // fd is the accepted socket, number counts the connections from 1 in the order accepted.
  using Serve = std::function<void(int fd, int number)>;

  // address: an IPv4 address in dotted form that the loopback device holds (127.0.0.1, or an
  // address put on it inside a network namespace of the test's own). Aborts when it cannot bind.
  explicit LoopbackListener(Serve serve, const std::string& address = "127.0.0.1");
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // True once the destructor has begun: serve should return soon.
  bool stopping() const { return stopping_.load(); }

 private:
  void Accept();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

// Sends all of data on the connection fd; false as soon as a send fails (the peer closed).
bool SendAll(int fd, std::string_view data);

// Reads from the connection fd until text stands in *seen, which keeps every byte read (what
// follows text included); false when the connection ended first, or when listener, if given,
// began to stop.
bool ReadUntil(int fd, std::string_view text, std::string* seen,
               const LoopbackListener* listener = nullptr);

}  // namespace test_support
