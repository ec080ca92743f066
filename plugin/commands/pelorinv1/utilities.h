#pragma once

#include "utils/utilities.h"

namespace plugin::commands::pelorinv1 {

// The commands' view of the plug-in's utilities, defined one layer down in utils.
using Utilities = ::utils::Utilities;

}  // namespace plugin::commands::pelorinv1
