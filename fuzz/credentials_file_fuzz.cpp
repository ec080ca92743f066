// The credentials file reader: the input is the file, read for one service name.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/external_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string p = "/tmp/pelorin-fuzz-credentials-" + std::to_string(::getpid()) + ".env";
    ::setenv(core::kCredentialFileEnvVar, p.c_str(), 1);
    return p;
  }();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* name : {"pelorin", "SERVICE_1", "a-b"}) {
    (void)core::getServicePropertiesFromCredentialFile(name);
  }
  // The same lines through the grammar directly.
  auto lines = fuzz::Split(fuzz::AsText(data, size), '\n', 1u << 16);
  (void)core::parsePropertyStrings("pelorin", lines);
  return 0;
}
