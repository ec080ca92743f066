#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace test_support {

// The pieces joined in one text, by appending: "literal" + a long string makes g++ 12 at -O3 warn
// about a copy out of bounds that cannot happen.
inline std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

}  // namespace test_support
