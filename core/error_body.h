#pragma once

#include <optional>
#include <string>
#include <string_view>

// The message of an error answer whose body is JSON, read without a value of the whole body.
namespace core {

// The message that getErrorMessage gives for the body read as JSON (numbers as doubles), when the
// body's first value is a JSON object; nullopt when it is not, or is no JSON. Arrays of the body
// are read one element at a time past their first, so that the memory used does not follow the
// body's size.
std::optional<std::string> ErrorBodyMessage(std::string_view body, int statusCode);

}  // namespace core
