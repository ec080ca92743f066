#include "platform/process/exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

namespace platform::process {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

ExitFunction& Current() {
  static ExitFunction current;
  return current;
}

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

}  // namespace

void Exit(int status) {
  FlushAll();
  ExitFunction f;
  {
    std::lock_guard<std::mutex> lock(Mu());
    f = Current();
  }
  if (f) {
    f(status);
    return;
  }
  std::exit(status);
}

void ExitWithMessage(std::string_view message, int status) {
  std::string line(message);
  line += '\n';
  std::fflush(stdout);
  std::cout.flush();
  std::fwrite(line.data(), 1, line.size(), stderr);
  Exit(status);
}

ExitFunction SetExitFunction(ExitFunction exit_function) {
  std::lock_guard<std::mutex> lock(Mu());
  return std::exchange(Current(), std::move(exit_function));
}

}  // namespace platform::process
