// The plug-in configuration loader: the input is a plug-in's configuration file. What loads,
// written out, loads again and writes the same; typed reads of its members never fail hard.
#include "fuzz/fuzz_support.h"
#include "host-kit/plugin/plugin_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_kit::plugin::pd first;
  if (first.Unmarshal(fuzz::AsText(data, size))) return 0;
  auto written = first.Marshal();
  if (!written.ok()) return 0;
  host_kit::plugin::pd second;
  if (platform::error::Error e = second.Unmarshal(written.value)) {
    fuzz::Broken("what the loader wrote loads again", e.Message() + "\n" + written.value);
  }
  auto again = second.Marshal();
  if (!again.ok() || again.value != written.value) {
    fuzz::Broken("writing what was loaded again gives the same bytes", written.value);
  }
  if (second.map.is_object()) {
    for (const auto& [key, value] : second.map.items()) {
      (void)host_kit::plugin::ToText(value);
    }
  }
  return 0;
}
