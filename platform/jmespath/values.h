#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error/error.h"

// Operations on JSON values that walk the whole value. Each works with an explicit stack of its
// own, so that the depth of the data never reaches the call stack (nlohmann's copy constructor,
// operator== and dump() all recurse).
namespace platform::jmespath::internal {

// A copy of value.
nlohmann::json DeepCopy(const nlohmann::json& value);

// JMESPath equality: numbers compare by value whatever their kind (1 == 1.0), true is not 1,
// objects compare member by member regardless of order.
bool Equal(const nlohmann::json& a, const nlohmann::json& b);

// False for null, false, "", [] and {}; true for everything else, every number included.
bool IsTruthy(const nlohmann::json& value);

// The JMESPath type name: "number", "string", "boolean", "array", "object" or "null".
std::string_view TypeName(const nlohmann::json& value);

// The value of a number of any kind as a double.
double NumberOf(const nlohmann::json& value);

// Compact JSON text of value, with the system's JSON writer rules (members in key order, <, >
// and & escaped, shortest number form). Fails on NaN and infinities.
error::Outcome<std::string> ToJsonText(const nlohmann::json& value);

}  // namespace platform::jmespath::internal
