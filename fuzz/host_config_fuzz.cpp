// The host's configuration loaders: the input is a configuration file of the host (its own
// section and the Cloud Foundry one). What loads, written out, loads again and writes the same.
#include "fuzz/fuzz_support.h"
#include "host-kit/quenlo/configuration/core_config/cf_config.h"
#include "host-kit/quenlo/configuration/core_config/qn_config.h"

namespace {

namespace config = host_kit::quenlo::configuration::core_config;

template <class Data>
void LoadWriteLoad(std::string_view text) {
  Data first;
  if (first.Unmarshal(text)) return;
  auto written = first.Marshal();
  if (!written.ok()) return;
  Data second;
  if (platform::error::Error e = second.Unmarshal(written.value)) {
    fuzz::Broken("what the loader wrote loads again", e.Message() + "\n" + written.value);
  }
  auto again = second.Marshal();
  if (!again.ok() || again.value != written.value) {
    fuzz::Broken("writing what was loaded again gives the same bytes", written.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  LoadWriteLoad<config::QNConfigData>(text);
  LoadWriteLoad<config::CFConfigData>(text);
  return 0;
}
