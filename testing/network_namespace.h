#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Test support: a network of the test's own, so that a test can place a peer on an address that
// is not a loopback address (a proxy on 10.x.y.z) while no byte leaves the machine.
namespace test_support {

// One thread in a network namespace made for it (unshare(CLONE_NEWNET), as `unshare -n` does):
// its loopback device up, with 127.0.0.1 and the given IPv4 addresses, and no other device, so
// every address it can reach is on that device. Sockets made, threads started and processes
// spawned by work run through Run belong to the namespace; the namespace goes when the last of
// them has.
class NetworkNamespace {
 public:
  // addresses: IPv4 addresses in dotted form, each put on the loopback device as a /32.
  explicit NetworkNamespace(const std::vector<std::string>& addresses);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Empty when the namespace stands; else why it could not be made (no privilege for
  // namespaces, say), for a test to skip with.
  const std::string& error() const { return error_; }

  // Runs work on the namespace's thread and waits for it to return. Not when error() is set.
  void Run(const std::function<void()>& work);

 private:
  void Main(const std::vector<std::string>& addresses);

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool stopping_ = false;
  std::string error_;
  std::deque<std::function<void()>> queue_;
  size_t done_ = 0;
  size_t queued_ = 0;
  std::thread thread_;
};

}  // namespace test_support
