#pragma once

#include <optional>

#include "host-kit/quenlo/terminal/color.h"
#include "testing/test_server.h"

namespace host_kit::quenlo::terminal {

// Test support: puts colours on or off through HALCYR_COLOR for one test, and back afterwards.
class ScopedColors {
 public:
  explicit ScopedColors(bool on) {
    env_.emplace();
    env_->Unset("QUENLO_COLOR");
    env_->Set("HALCYR_COLOR", on ? "true" : "false");
    InitColorSupport();
  }
  ~ScopedColors() {
    env_.reset();
    InitColorSupport();
  }
  ScopedColors(const ScopedColors&) = delete;
  ScopedColors& operator=(const ScopedColors&) = delete;

 private:
  std::optional<test_support::ScopedEnv> env_;
};

}  // namespace host_kit::quenlo::terminal
