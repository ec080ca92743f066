// The JSON reader and writer: whatever the reader accepts, the writer writes, and that text reads
// back to the same value, which the writer writes to the same bytes again (compact and indented).
// Beside that, the reader agrees with nlohmann's own parser on what is JSON and on its value, and
// the compact tree (ParseTree, ParseTreeFirst) reads what Parse and ParseFirst read: the same
// value down to how each number is held, or the same error text.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/json/json.h"
#include "platform/json/same_json_test_support.h"
#include "platform/json/tree.h"
#include "platform/utf8/utf8.h"

namespace {

using platform::json::Json;
using platform::json::Numbers;
using platform::json::Style;

void RoundTrip(const Json& value, Numbers numbers, Style style) {
  auto first = platform::json::Write(value, style);
  if (!first.ok()) return;  // values the writer refuses (none come from the reader)
  auto again = platform::json::Parse(first.value, numbers);
  if (!again.ok()) fuzz::Broken("the writer's output reads back", first.value);
  if (again.value != value)
    fuzz::Broken("what was written reads back to the same value", first.value);
  auto second = platform::json::Write(again.value, style);
  if (!second.ok()) fuzz::Broken("what was read back is written", first.value);
  // With every number a double the bytes come back unchanged. The exact mode reads the literal
  // -0 as the integer zero, so a double -0 comes back as 0 once; from then on the bytes hold.
  if (numbers == Numbers::kFloat64) {
    if (second.value != first.value) {
      fuzz::Broken("writing what was read back gives the same bytes", first.value);
    }
    return;
  }
  auto third = platform::json::Parse(second.value, numbers);
  if (!third.ok() || platform::json::Write(third.value, style).value != second.value) {
    fuzz::Broken("writing what was read back gives the same bytes", second.value);
  }
}

// The walks of a tree agree with its counts and lookups: an object's live members are size() in
// number, each found by its name, and sorted_members() gives them in byte order of their names.
void CheckWalks(const platform::json::Node& node, std::string_view text) {
  if (node.is_array()) {
    size_t count = 0;
    for (platform::json::Node element : node.elements()) {
      CheckWalks(element, text);
      ++count;
    }
    if (count != node.size()) fuzz::Broken("an array's walk gives size() elements", text);
  } else if (node.is_object()) {
    size_t count = 0;
    for (const auto& m : node.members()) {
      CheckWalks(m.value, text);
      if (platform::json::KindName(node.find(m.key)) != platform::json::KindName(m.value)) {
        fuzz::Broken("find gives the member that the walk gives", text);
      }
      ++count;
    }
    if (count != node.size()) fuzz::Broken("an object's walk gives size() members", text);
    const auto sorted = node.sorted_members();
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (!(sorted[i - 1].key < sorted[i].key)) {
        fuzz::Broken("sorted members come in byte order, each name once", text);
      }
    }
  }
}

void CompareTree(std::string_view text, Numbers numbers, bool whole) {
  auto value =
      whole ? platform::json::Parse(text, numbers) : platform::json::ParseFirst(text, numbers);
  auto tree = whole ? platform::json::ParseTree(text, numbers)
                    : platform::json::ParseTreeFirst(text, numbers);
  if (value.ok() != tree.ok()) fuzz::Broken("the tree and Parse agree on what is JSON", text);
  if (!value.ok()) {
    if (value.error.Message() != tree.error.Message()) {
      fuzz::Broken("the tree and Parse give the same error", text);
    }
    return;
  }
  if (!platform::json::SameJson(tree.value.root().ToJson(), value.value)) {
    fuzz::Broken("the tree and Parse read the same value", text);
  }
  CheckWalks(tree.value.root(), text);
}

bool TooDeep(const platform::error::Error& error) {
  return error.Message().find("exceeded max depth") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  for (auto numbers : {Numbers::kExact, Numbers::kFloat64}) {
    auto parsed = platform::json::Parse(text, numbers);
    if (!parsed.ok()) continue;
    RoundTrip(parsed.value, numbers, Style::kCompact);
    RoundTrip(parsed.value, numbers, Style::kIndent2);
  }
  // nlohmann's parser takes a NUL byte for the end of the input, so it reads "1\0x" as 1; the
  // reader refuses what follows the value. Texts with NUL bytes are left out of the comparison.
  if (platform::utf8::IsValid(text) && text.find('\0') == std::string_view::npos) {
    const Json theirs = Json::parse(text.begin(), text.end(), nullptr, false);
    auto ours = platform::json::Parse(text);
    if (ours.ok() == theirs.is_discarded() && !TooDeep(ours.error)) {
      fuzz::Broken("the reader and the library parser agree on what is JSON", text);
    }
    if (ours.ok() && ours.value != theirs) {
      fuzz::Broken("the reader and the library parser read the same value", text);
    }
  }
  auto ordered = platform::json::ParseOrdered(text);
  if (ordered.ok()) {
    auto written = platform::json::Write(ordered.value);
    if (written.ok() && !platform::json::ParseOrdered(written.value).ok()) {
      fuzz::Broken("the ordered writer's output reads back", written.value);
    }
  }
  for (auto numbers : {Numbers::kExact, Numbers::kFloat64}) {
    CompareTree(text, numbers, true);
    CompareTree(text, numbers, false);
  }
  return 0;
}
