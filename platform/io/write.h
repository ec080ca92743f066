#pragma once

#include <cstdio>
#include <string_view>

namespace platform::io {

// Writes bytes to file and flushes it, where file may be a pipe whose reader has gone (a trace
// FIFO): the write then fails with EPIPE, which the caller may read from ferror(file), instead of
// ending the process. The SIGPIPE that such a write raises is held back for the calling thread
// and dropped, unless one was pending before; the thread's signal mask is restored.
void WriteWithoutSigpipe(std::FILE* file, std::string_view bytes);

}  // namespace platform::io
