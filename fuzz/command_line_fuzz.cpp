// The plug-in's command line: the input, cut at NUL bytes, is the argument list after the
// program name. The commands run in-process against a service address that refuses connections,
// with the process exit replaced, so every path of the parser, the help and usage texts and the
// error reports is reached.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "host-kit/quenlo/terminal/ui.h"
#include "platform/io/reader.h"
#include "platform/process/exit.h"
#include "plugin/commands/commands.h"
#include "testing/fake_plugin_context.h"

namespace {

struct ExitCalled {
  int status;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Port 9 of loopback: nothing listens there, so a command fails at once.
  ::setenv("PELORIN_URL", "http://127.0.0.1:9", 1);
  ::setenv("PELORIN_AUTH_TYPE", "noAuth", 1);
  ::setenv("HOME", "/nonexistent", 1);
  ::unsetenv("http_proxy");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("all_proxy");
  ::unsetenv("ALL_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args = fuzz::Split(fuzz::AsText(data, size), '\0', 64);
  std::ostringstream out;
  std::ostringstream err;
  platform::process::ScopedExitFunction exit([](int status) { throw ExitCalled{status}; });
  plugin::commands::InitWithUI(
      host_kit::quenlo::terminal::NewUI(platform::io::FromString(""), out, err));
  test_support::FakePluginContext context;
  try {
    plugin::commands::Execute(context, args);
  } catch (const ExitCalled&) {
  }
  return 0;
}
