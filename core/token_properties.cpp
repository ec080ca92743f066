#include "core/token_properties.h"

#include "platform/text/text.h"

namespace core {

bool ReadTruthValue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" ||
         value == "True";
}

bool EqualFold(std::string_view a, std::string_view b) { return platform::text::EqualFold(a, b); }

std::string PropertyOrEmpty(const ServiceProperties& properties, const std::string& name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

}  // namespace core
