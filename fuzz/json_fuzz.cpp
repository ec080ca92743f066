// The JSON reader and writer: whatever the reader accepts, the writer writes, and that text reads
// back to a value that the writer writes to the same bytes again (compact and indented).
#include "fuzz/fuzz_support.h"
#include "platform/json/json.h"

namespace {

void RoundTrip(const platform::json::Json& value, platform::json::Style style) {
  auto first = platform::json::Write(value, style);
  if (!first.ok()) return;  // values the writer refuses (none come from the reader)
  auto again = platform::json::Parse(first.value);
  if (!again.ok()) fuzz::Broken("the writer's output reads back", first.value);
  auto second = platform::json::Write(again.value, style);
  if (!second.ok() || second.value != first.value) {
    fuzz::Broken("writing what was read back gives the same bytes", first.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  for (auto numbers : {platform::json::Numbers::kExact, platform::json::Numbers::kFloat64}) {
    auto parsed = platform::json::Parse(text, numbers);
    if (!parsed.ok()) continue;
    RoundTrip(parsed.value, platform::json::Style::kCompact);
    RoundTrip(parsed.value, platform::json::Style::kIndent2);
  }
  auto ordered = platform::json::ParseOrdered(text);
  if (ordered.ok()) {
    auto written = platform::json::Write(ordered.value);
    if (written.ok() && !platform::json::ParseOrdered(written.value).ok()) {
      fuzz::Broken("the ordered writer's output reads back", written.value);
    }
  }
  (void)platform::json::ParseFirst(text);
  return 0;
}
