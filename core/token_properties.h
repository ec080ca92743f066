#pragma once

#include <string>
#include <string_view>

#include "core/authenticator.h"

// Reading the service properties of the token and session authenticators.
namespace core {

// AUTH_DISABLE_SSL and DISABLE_SSL as the authenticators read them: "1", "t", "T", "true",
// "TRUE" and "True" are true; every other value, the empty one included, is false.
bool ReadTruthValue(std::string_view value);

// Equality of two texts without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

// The value of a property; a missing property reads as the empty text.
std::string PropertyOrEmpty(const ServiceProperties& properties, const std::string& name);

}  // namespace core
