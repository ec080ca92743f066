/*
 * Writes the raw key map as indented JSON for token saves and turns ordered records into sorted
 * maps.
 */
#include "host-kit/quenlo/configuration/core_config/store.h"

namespace host_kit::quenlo::configuration::core_config {

using platform::json::Json;
using platform::json::OrderedJson;

platform::error::Outcome<std::string> RawKeyMap::Marshal() {
  return platform::json::Write(*map_, platform::json::Style::kIndent2);
}

platform::error::Error RawKeyMap::Unmarshal(std::string_view) {
  return platform::error::Error("the raw key map is never loaded");
}

// The plain Json type keeps object keys sorted, so converting is all it takes.
Json SortedCopy(const OrderedJson& value) { return Json(value); }

}  // namespace host_kit::quenlo::configuration::core_config
