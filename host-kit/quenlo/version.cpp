/*
 * Formats a version as dotted numbers: {0, 5, 0} gives "0.5.0".
 */
#include "host-kit/quenlo/version.h"

#include <fmt/format.h>

namespace host_kit::quenlo {

std::string KitVersion::String() const { return fmt::format("{}.{}.{}", Major, Minor, Build); }

}  // namespace host_kit::quenlo
