// The VCAP_SERVICES reader: the input (up to its first NUL byte) is the variable's value.
#include <cstdlib>

#include "core/external_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(fuzz::Split(fuzz::AsText(data, size), '\0', 2)[0]);
  ::setenv("VCAP_SERVICES", value.c_str(), 1);
  for (const char* name : {"pelorin", "service-1", "user-provided"}) {
    (void)core::loadFromVCAPServices(name);
    (void)core::getServicePropertiesFromVCAP(name);
  }
  return 0;
}
