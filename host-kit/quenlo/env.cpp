/*
 * Looks up a setting by trying its variable names in order, and lists those names without the
 * unused array slot.
 */
#include "host-kit/quenlo/env.h"

#include <cstdlib>

namespace host_kit::quenlo {

std::string Env::Get() const {
  for (size_t i = 0; i < count_; ++i) {
    const char* value = std::getenv(names_[i]);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

std::vector<std::string> Env::names() const {
  return std::vector<std::string>(names_.begin(), names_.begin() + count_);
}

}  // namespace host_kit::quenlo
