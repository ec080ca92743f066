#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utf8proc.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/process/exit.h"

namespace platform::terminal {
namespace {

error::Error ErrnoError(const char* what, int err) {
  return error::Error(std::string(what) + ": " + std::strerror(err));
}

// The pipe through which the signal handler wakes a watcher. It is made once, on first use, and
// never closed: a handler may run on any thread at any moment (the watcher's own among them), and
// it must never write to a descriptor that may be closed by then, or already name another file.
// Both ends are non-blocking: the handler never waits, and a new watch drains what an earlier
// one left.
struct SignalPipe {
  int read_fd = -1;
  int write_fd = -1;
};

const SignalPipe& TheSignalPipe() {
  static const SignalPipe pipe = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return SignalPipe{};
    return SignalPipe{fds[0], fds[1]};
  }();
  return pipe;
}

// The signal pipe's write end while a watch is on; -1 when none.
std::atomic<int> g_signal_pipe{-1};

extern "C" void OnInterrupt(int signo) {
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    int saved_errno = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t ignored = write(fd, &b, 1);
    (void)ignored;
    errno = saved_errno;
  }
}

// While alive: SIGINT and SIGTERM wake a watcher thread that restores the terminal's saved mode
// and ends the process with status 2. The watch's own stop pipe, which the handler never
// touches, tells the watcher that the read finished.
class InterruptWatch {
 public:
  InterruptWatch(int terminal_fd, const termios& saved)
      : terminal_fd_(terminal_fd), saved_(saved), signals_(TheSignalPipe()) {
    if (signals_.read_fd < 0 || pipe2(stop_, O_CLOEXEC) != 0) {
      stop_[0] = stop_[1] = -1;
      return;
    }
    unsigned char stale[64];
    while (read(signals_.read_fd, stale, sizeof stale) > 0) {
    }
    watcher_ = std::thread([this] { Watch(); });
    g_signal_pipe.store(signals_.write_fd);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the terminal read carries on in the reading thread
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }

  ~InterruptWatch() {
    if (stop_[1] < 0) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    g_signal_pipe.store(-1);
    close(stop_[1]);  // the watcher sees the end and returns
    watcher_.join();
    close(stop_[0]);
  }

  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void Watch() {
    while (true) {
      pollfd fds[2] = {{signals_.read_fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      unsigned char b = 0;
      if ((fds[0].revents & POLLIN) && read(signals_.read_fd, &b, 1) == 1) {
        tcsetattr(terminal_fd_, TCSANOW, &saved_);
        process::Exit(2);
        return;  // only reached when a test replaced the exit
      }
      if (fds[1].revents != 0) return;  // closed: the read finished without an interrupt
    }
  }

  int terminal_fd_;
  termios saved_;
  const SignalPipe& signals_;
  int stop_[2] = {-1, -1};
  std::thread watcher_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

io::ReadResult FileReader::Read(char* buffer, size_t size) {
  while (true) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return io::ReadResult{static_cast<size_t>(n), {}};
    if (errno == EINTR) continue;
    return io::ReadResult{0, ErrnoError("read", errno)};
  }
}

std::shared_ptr<io::Reader> Stdin() { return std::make_shared<FileReader>(STDIN_FILENO); }

int TerminalFd(const io::Reader& reader) {
  const auto* file = dynamic_cast<const FileReader*>(&reader);
  if (file == nullptr || !IsTerminal(file->fd())) return -1;
  return file->fd();
}

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(utf8.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      width += 1;
      p += 1;
      left -= 1;
      continue;
    }
    int w = utf8proc_charwidth(cp);
    if (w > 0) width += static_cast<size_t>(w);
    p += n;
    left -= n;
  }
  return width;
}

error::Outcome<std::string> ReadPassword(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return error::Fail<std::string>(ErrnoError("tcgetattr", errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    return error::Fail<std::string>(ErrnoError("tcsetattr", errno));
  }
  std::string line;
  error::Error err;
  while (true) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = ErrnoError("read", errno);
      break;
    }
    if (n == 0) {
      if (line.empty()) err = error::Error("EOF");
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  tcsetattr(fd, TCSANOW, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (err) return error::Fail<std::string>(err);
  return error::Ok(std::move(line));
}

error::Outcome<std::string> ReadHiddenLine(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return error::Fail<std::string>(ErrnoError("tcgetattr", errno));
  InterruptWatch watch(fd, saved);
  return ReadPassword(fd);
}

std::string Colorize(std::string_view text, std::string_view sgr_parameters) {
  std::string out;
  out.reserve(text.size() + sgr_parameters.size() + 7);
  out.append("\x1b[").append(sgr_parameters).append("m").append(text).append("\x1b[0m");
  return out;
}

}  // namespace platform::terminal
