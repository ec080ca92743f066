#pragma once

#include <cstdint>
#include <string>

namespace host_kit::quenlo {

// A version of three numbers.
struct KitVersion {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;

  // "%d.%d.%d" of the three numbers.
  std::string String() const;
};

// The kit's own version, reported to the host and stamped into the host configuration file.
inline constexpr KitVersion Version{0, 5, 0};

}  // namespace host_kit::quenlo
