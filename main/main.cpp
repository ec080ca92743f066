// The process entry of the plug-in: builds the command tree, then hands the arguments to the
// kit's start routine, which answers the host's metadata request or runs a command.
#include "host-kit/plugin/plugin.h"
#include "platform/process/exit.h"
#include "plugin/commands/commands.h"
#include "plugin/plugin.h"

int main(int argc, char** argv) {
  plugin::commands::Init();
  plugin::Plugin p;
  host_kit::plugin::Start(p, argc, argv);
  platform::process::Exit(0);
  return 0;
}
