/*
 * Writes and flushes with SIGPIPE blocked, then takes the signal the write may have raised before
 * the old mask comes back.
 */
#include "platform/io/write.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace platform::io {

void WriteWithoutSigpipe(std::FILE* file, std::string_view bytes) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  if (!was_pending) {
    const timespec none{};
    // The zero timeout makes this a poll: with nothing pending it fails with EAGAIN and the loop
    // ends.
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform::io
