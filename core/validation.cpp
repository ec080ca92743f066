/*
 * Turns a field's rule text into flags and builds the texts of validation failures. FieldVisitor
 * collects one line per failed rule, and ValidationFailure joins these lines under the parameter's
 * name.
 */
#include "core/validation.h"

#include <fmt/format.h>

#include <cstdlib>

namespace core {

// For "required,ne=" the comma is at 8, so the first piece is "required"; the search resumes at 9,
// finds no further comma and takes "ne=" as the last piece. Empty text leaves both flags false,
// and empty pieces are skipped.
FieldVisitor::Rules FieldVisitor::ParseRules(std::string_view rules) {
  Rules parsed;
  size_t start = 0;
  while (start < rules.size()) {
    size_t comma = rules.find(',', start);
    std::string_view rule =
        rules.substr(start, comma == std::string_view::npos ? rules.npos : comma - start);
    if (rule == "required") {
      parsed.required = true;
    } else if (rule == "ne=") {
      parsed.not_empty = true;
    } else if (!rule.empty()) {
      // A rule the engine does not know is a fault of the record's description.
      std::abort();
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

void FieldVisitor::Fail(std::string_view name, std::string_view tag) {
  failures_.push_back(
      fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the '{}' tag", path_,
                  name, name, tag));
}

platform::error::Error ValidationFailure(std::string_view paramName,
                                         const std::vector<std::string>& failures) {
  std::string lines;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) lines.push_back('\n');
    lines += failures[i];
  }
  return platform::error::Error(fmt::format("{} failed validation:\n{}", paramName, lines));
}

}  // namespace core
