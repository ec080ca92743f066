#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/i18n/bundle.h"

// The kit's embedded message catalogues (gzip-compressed JSON), found by asset name.
namespace host_kit::resources {

// File information of an embedded asset: its name, size 0, mode 0, modified at the epoch.
struct AssetFileInfo {
  std::string name;
  std::string Name() const { return name; }
  int64_t Size() const { return 0; }
  uint32_t Mode() const { return 0; }
  std::chrono::system_clock::time_point ModTime() const { return {}; }
  bool IsDir() const { return false; }
  const void* Sys() const { return nullptr; }
};

struct AssetRecord {
  std::string bytes;  // unpacked
  AssetFileInfo info;
};

// The unpacked bytes of the asset. Back-slashes in the name count as slashes. Unknown names give
// "Asset <name> not found", an unpacking failure "Asset <name> can't read by error: <cause>".
[[nodiscard]] platform::error::Outcome<std::string> Asset(std::string_view name);

// The asset with its file information; same errors as Asset.
[[nodiscard]] platform::error::Outcome<AssetRecord> AssetWithInfo(std::string_view name);

// The asset's messages compiled into the program (sorted by id), for
// Bundle::AddCompiledCatalogue: the same as parsing the unpacked bytes, with nothing to do at run
// time. Unknown names give "Asset <name> not found".
[[nodiscard]] platform::error::Outcome<std::span<const platform::i18n::CompiledMessage>>
CompiledMessages(std::string_view name);

// Every asset name, in no fixed order.
std::vector<std::string> AssetNames();

}  // namespace host_kit::resources
