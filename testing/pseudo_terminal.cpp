#include "testing/pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace test_support {

PseudoTerminal::PseudoTerminal() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    master_ = slave_ = -1;
    return;
  }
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

bool PseudoTerminal::WaitForEcho(bool want, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (EchoOn() != want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
