#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace platform::json {

// What the reader makes of a text: the compact writing of the value it reads, or the start of
// its error. The table lives in json_test.cpp; the tree's tests read the same texts.
struct ReaderCase {
  const char* name;
  std::string text;
  Numbers numbers;
  const char* written;  // nullptr when the text is refused
  const char* error;    // how the error text begins, when refused
};

const std::vector<ReaderCase>& ReaderCases();

// The JSON documents of the JMESPath compliance suite (file name and text); nullopt when
// TEST_SOURCE_DIR does not say where the sources are.
std::optional<std::vector<std::pair<std::string, std::string>>> ComplianceDocuments();

}  // namespace platform::json
