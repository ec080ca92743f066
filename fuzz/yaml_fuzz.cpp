// The YAML writer: whatever JSON value it writes, yaml-cpp loads back to the same value (texts,
// and the plain scalars the writer chose for numbers, truth values and null).
#include <yaml-cpp/yaml.h>

#include "fuzz/fuzz_support.h"
#include "platform/json/json.h"
#include "platform/yaml/yaml.h"

namespace {

using platform::json::Json;

// Compares a loaded node with the value it was written from.
bool Same(const YAML::Node& node, const Json& value, int depth = 0) {
  if (depth > 1100) return false;
  switch (value.type()) {
    case Json::value_t::object: {
      if (!node.IsMap() || node.size() != value.size()) return false;
      for (const auto& [key, member] : value.items()) {
        const YAML::Node child = node[key];
        if (!child || !Same(child, member, depth + 1)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (!node.IsSequence() || node.size() != value.size()) return false;
      for (size_t i = 0; i < value.size(); ++i) {
        if (!Same(node[i], value[i], depth + 1)) return false;
      }
      return true;
    }
    case Json::value_t::string:
      return node.IsScalar() && node.Scalar() == value.get_ref<const std::string&>();
    case Json::value_t::null:
      return node.IsNull() || (node.IsScalar() && node.Scalar() == "null");
    case Json::value_t::boolean:
      return node.IsScalar() && node.Scalar() == (value.get<bool>() ? "true" : "false");
    default: {
      // Numbers: the writer's text for them.
      auto written = platform::json::Write(value);
      return node.IsScalar() && written.ok() && node.Scalar() == written.value;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = platform::json::Parse(fuzz::AsText(data, size));
  if (!parsed.ok()) return 0;
  auto yaml = platform::yaml::Write(parsed.value);
  if (!yaml.ok()) return 0;
  YAML::Node loaded;
  try {
    loaded = YAML::Load(yaml.value);
  } catch (const YAML::Exception& e) {
    fuzz::Broken("yaml-cpp loads the output", std::string(e.what()) + "\n" + yaml.value);
  }
  if (!Same(loaded, parsed.value)) fuzz::Broken("the output loads back unchanged", yaml.value);
  return 0;
}
