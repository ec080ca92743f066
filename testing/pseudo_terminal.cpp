/*
 * Drives a real terminal pair from the test's side: typing and draining use the controller end,
 * while the echo flag is read from the terminal end. The interrupt check combines these with a
 * reader thread and a replaced process exit.
 */
#include "testing/pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/exit.h"

namespace test_support {

PseudoTerminal::PseudoTerminal() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    // Both set to -1 so that ok() is false and the destructor closes nothing.
    master_ = slave_ = -1;
    return;
  }
  // Close-on-exec keeps programs started by the test from holding the terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PseudoTerminal::Type(std::string_view text) const {
  while (!text.empty()) {
    ssize_t n = write(master_, text.data(), text.size());
    if (n <= 0) {
      ADD_FAILURE() << "cannot type into the pseudo-terminal";
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Ends once 50 ms pass with nothing to read, so output arriving after a longer gap is left for the
// next call.
std::string PseudoTerminal::Drain() const {
  std::string out;
  while (true) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0) break;
    char buffer[256];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

bool PseudoTerminal::EchoOn() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}

// The flag is checked before the clock, so a state that already matches succeeds even with a zero
// limit.
bool PseudoTerminal::WaitForEcho(bool want, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (EchoOn() != want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ExpectInterruptRestoresEchoAndExitsWithTwo(const PseudoTerminal& pty,
                                                const std::function<void()>& read,
                                                std::string_view finish) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> statuses;
  bool echo_at_exit = false;
  platform::process::ScopedExitFunction exit([&](int status) {
    std::lock_guard<std::mutex> lock(mu);
    statuses.push_back(status);
    // Sampled inside the exit call, because the read goes on afterwards and the echo flag may
    // change again.
    echo_at_exit = pty.EchoOn();
    cv.notify_all();
  });
  std::thread reader(read);
  // Echo going off shows that the hidden read has begun, so the signal is not sent too early.
  if (pty.WaitForEcho(false)) {
    EXPECT_EQ(kill(getpid(), SIGINT), 0);
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, kHangGuard, [&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<int>{2});
    EXPECT_TRUE(echo_at_exit);
  } else {
    ADD_FAILURE() << "the terminal kept echoing";
  }
  // Typed on both branches, since join would otherwise wait on a read that never ends. Joining
  // here also keeps the replaced exit and the captured locals alive while the reader runs.
  pty.Type(finish);
  reader.join();
}

}  // namespace test_support
