#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The masker's own pieces, shared by its files: every rule finds what it masks in the text as
// given, as ranges, and one writer masks the union of them.
namespace platform::redact::internal {

// What stands in place of a masked range.
enum class Mark : uint8_t {
  kQuoted,    // "[REDACTED]", a JSON value with its quotes
  kPassword,  // kPasswordMark, a URL's password
  kPlain,     // kMark, a header value, a query value, a held secret
};

// The bytes [begin, end) of a text and what stands in their place.
struct Range {
  size_t begin = 0;
  size_t end = 0;
  Mark mark = Mark::kPlain;
};

// Appends the places where a held secret stands in text, in ascending order, one range per
// masked run.
void AddHeldRanges(std::string_view text, std::vector<Range>* out);

}  // namespace platform::redact::internal
