#include "core/token_properties.h"

namespace core {

bool ReadTruthValue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" ||
         value == "True";
}

std::string PropertyOrEmpty(const ServiceProperties& properties, const std::string& name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

}  // namespace core
