#pragma once

#include <cstddef>
#include <span>

#include "platform/i18n/bundle.h"

namespace host_kit::resources {

// One packed asset as built into the program: its name, its gzip bytes and its messages
// compiled into a table sorted by id.
struct EmbeddedAsset {
  const char* name;
  const unsigned char* data;
  size_t size;
  std::span<const platform::i18n::CompiledMessage> messages;
};

// Defined in the source file generated from the catalogues at configure time.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;

}  // namespace host_kit::resources
