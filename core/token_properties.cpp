#include "core/token_properties.h"

#include "core/base_service_internal.h"
#include "platform/text/text.h"

namespace core {

// The true texts are those of the base service's settings.
bool ReadTruthValue(std::string_view value) { return internal::ParseBool(value).value_or(false); }

bool EqualFold(std::string_view a, std::string_view b) { return platform::text::EqualFold(a, b); }

std::string PropertyOrEmpty(const ServiceProperties& properties, const std::string& name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

}  // namespace core
