// pelorin-emulator: serves one emulated database service instance on 127.0.0.1 until it gets
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/arguments.h"
#include "emulator/emulator.h"

// Turns the command line into options, starts the server and then waits for a stop signal while
// the server answers on threads of its own. The exit status is 2 for bad arguments, 1 when the
// server cannot start, and 0 after help or a normal stop.
int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so that only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Without this, a write to a connection that the client has closed could end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  platform::error::Outcome<emulator::Arguments> parsed = emulator::ParseArguments(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "pelorin-emulator: %s\n\n%s", parsed.error.Message().c_str(),
                 emulator::UsageText().c_str());
    return 2;
  }
  if (parsed.value.help) {
    std::fputs(emulator::UsageText().c_str(), stdout);
    return 0;
  }
  emulator::Options options = parsed.value.options;
  // Requests may be logged from several threads at once; static storage lets the lambda use the
  // lock without a capture.
  static std::mutex log_mu;
  if (parsed.value.log_requests) {
    options.request_log = [](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu);
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  }

  emulator::Server server(options);
  if (platform::error::Error e = server.Start()) {
    std::fprintf(stderr, "pelorin-emulator: %s\n", e.Message().c_str());
    return 1;
  }
  std::printf("listening on %s\n", server.url().c_str());
  // Piped output is buffered in full, so a parent process waiting to learn the port would not see
  // the line yet.
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
