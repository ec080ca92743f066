#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/json/json.h"

// The YAML writer for JSON-shaped values: block style, mapping keys in ascending byte order,
// nested mappings and sequences indented by two blanks, the text ending with a line break.
// Scalars keep their JSON meaning: numbers as the JSON writer prints them, true and false, null;
// a text is written plain unless it would read back as something else (a number, a truth value,
// null, a date) or holds characters that need quoting, and then in double quotes. Empty lists
// and objects are written [] and {}.
namespace platform::yaml {

// Converts one JSON text to YAML.
[[nodiscard]] error::Outcome<std::string> JsonToYaml(std::string_view json_text);

// Converts a value through its JSON form (the JSON writer's rules, then JsonToYaml).
[[nodiscard]] error::Outcome<std::string> Write(const json::Json& value);

}  // namespace platform::yaml
