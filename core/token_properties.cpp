#include "core/token_properties.h"

#include <cctype>

namespace core {

bool ReadTruthValue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" ||
         value == "True";
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string PropertyOrEmpty(const ServiceProperties& properties, const std::string& name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

}  // namespace core
