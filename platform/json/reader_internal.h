#pragma once

#include <string_view>

#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

// The JSON text reader behind Parse, ParseFirst, ParseOrdered and ParseTree: one pass over the
// bytes that builds the value in place, with no token stream or event layer between the two.
namespace platform::json::internal {

// Reads the first value of text. With whole set, only white space may follow it.
[[nodiscard]] error::Outcome<Json> ReadValue(std::string_view text, Numbers numbers, bool whole);
[[nodiscard]] error::Outcome<OrderedJson> ReadOrderedValue(std::string_view text, Numbers numbers,
                                                           bool whole);
[[nodiscard]] error::Outcome<Tree> ReadTree(std::string_view text, Numbers numbers, bool whole);

}  // namespace platform::json::internal
