/*
 * Keeps one thread inside a network namespace of its own and runs callers' work there, one item at
 * a time. The constructor starts Main and waits until the namespace is set up or has failed; Run
 * then queues work and blocks until Main has counted it as done. The queue, counters and flags are
 * guarded by mu_, and a single cv_ carries every signal, hence notify_all throughout.
 */
#include "testing/network_namespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace test_support {
namespace {

// Reads errno, so call it before anything else can change it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Brings the namespace's loopback device up and puts each address on it (as the aliases lo:1,
// lo:2, ...); empty, or what failed.
std::string ConfigureLoopback(const std::vector<std::string>& addresses) {
  // The socket carries no traffic; it is only a handle for the interface ioctls.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("socket");
  std::string failed;
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &lo) != 0) {
    failed = SystemError("SIOCGIFFLAGS lo");
  } else {
    // Adds to the flags just read, so the others keep their values.
    lo.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) failed = SystemError("SIOCSIFFLAGS lo");
  }
  for (size_t i = 0; failed.empty() && i < addresses.size(); ++i) {
    ifreq alias{};
    // An alias name fits IFNAMSIZ: "lo:" and at most five digits.
    std::snprintf(alias.ifr_name, IFNAMSIZ, "lo:%u", static_cast<unsigned>((i + 1) % 100000));
    // ifr_addr and ifr_netmask share storage in ifreq, so this pointer also serves to set the
    // netmask below.
    auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    in->sin_family = AF_INET;
    if (::inet_pton(AF_INET, addresses[i].c_str(), &in->sin_addr) != 1) {
      failed = "not an IPv4 address: " + addresses[i];
    } else if (::ioctl(s, SIOCSIFADDR, &alias) != 0) {
      failed = SystemError("SIOCSIFADDR " + addresses[i]);
    } else {
      in->sin_addr.s_addr = INADDR_BROADCAST;  // the netmask 255.255.255.255
      if (::ioctl(s, SIOCSIFNETMASK, &alias) != 0) {
        failed = SystemError("SIOCSIFNETMASK " + addresses[i]);
      }
    }
  }
  ::close(s);
  return failed;
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::vector<std::string>& addresses)
    : thread_([this, addresses] { Main(addresses); }) {
  std::unique_lock<std::mutex> lock(mu_);
  // error_ is final once this wait ends, so error() can read it without the lock.
  cv_.wait(lock, [this] { return ready_; });
}

NetworkNamespace::~NetworkNamespace() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void NetworkNamespace::Main(const std::vector<std::string>& addresses) {
  // Only this thread (and what it starts) moves: the rest of the test process stays where it is.
  std::string failed;
  if (::unshare(CLONE_NEWNET) != 0) {
    failed = SystemError("unshare(CLONE_NEWNET)");
  } else {
    failed = ConfigureLoopback(addresses);
  }
  std::unique_lock<std::mutex> lock(mu_);
  error_ = failed;
  ready_ = true;
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stops only on an empty queue, so work queued before the destructor still runs.
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked so that other threads can queue meanwhile. Work must not call Run on the same
    // object: it would wait for the thread it occupies.
    lock.unlock();
    work();
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
}

void NetworkNamespace::Run(const std::function<void()>& work) {
  if (!error_.empty()) std::abort();
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(work);
  // Work runs in queue order, so the third call gets ticket 3 and returns once done_ reaches 3.
  const size_t ticket = ++queued_;
  cv_.notify_all();
  cv_.wait(lock, [this, ticket] { return done_ >= ticket; });
}

}  // namespace test_support
