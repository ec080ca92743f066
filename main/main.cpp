// The process entry of the plug-in: builds the command tree, then hands the arguments to the
// kit's start routine, which answers the host's metadata request or runs a command.
#include <cstdlib>

#include "host-kit/plugin/plugin.h"
#include "platform/process/exit.h"
#include "platform/process/standard_streams.h"
#include "plugin/commands/commands.h"
#include "plugin/plugin.h"

namespace {

// Ends the program once its output is flushed (platform::process::Exit flushes before it calls
// this), without the clean-up the C library runs at exit: the destructors of the program's
// statics and the exit handlers of every shared object loaded (libcurl and its TLS, directory and
// authentication libraries). Nothing of those has to reach the disk or the peer, and running them
// costs a page fault or more per library at every command. The sanitizer builds keep the
// ordinary exit: their leak check runs in it.
void EndProcess(int status) {
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);
#else
  std::_Exit(status);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream is given /dev/null, so that the trace
  // file, say, cannot become standard output.
  platform::process::OpenClosedStandardStreams();
  platform::process::SetExitFunction(EndProcess);
  plugin::commands::Init();
  plugin::Plugin p;
  host_kit::plugin::Start(p, argc, argv);
  platform::process::Exit(0);
  return 0;
}
