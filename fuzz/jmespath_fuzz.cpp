// The JMESPath compiler and evaluator: an expression (up to the first NUL byte) searched over a
// JSON document (the rest; a fixed one when the rest does not read as JSON).
#include "fuzz/fuzz_support.h"
#include "platform/jmespath/jmespath.h"
#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::Split(fuzz::AsText(data, size), '\0', 2);
  auto expression = platform::jmespath::Compile(parts[0]);
  if (!expression.ok()) return 0;
  static const nlohmann::json kFallback = nlohmann::json::parse(
      R"({"a":{"b":[1,2.5,"x",null,true,{"c":[[0,1],[2]]}]},"people":[{"name":"b","age":30},)"
      R"({"name":"a","age":-1}],"s":"text","n":-0.0,"e":[],"o":{}})");
  nlohmann::json document = kFallback;
  if (parts.size() > 1) {
    auto parsed = platform::json::Parse(parts[1], platform::json::Numbers::kFloat64);
    if (parsed.ok()) document = std::move(parsed.value);
  }
  auto result = expression.value.Search(document);
  if (result.ok()) (void)platform::json::Write(result.value);
  return 0;
}
