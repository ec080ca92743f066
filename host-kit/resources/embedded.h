#pragma once

#include <cstddef>

namespace host_kit::resources {

// One packed asset as built into the program: its name and its gzip bytes.
struct EmbeddedAsset {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Defined in the source file generated from the catalogues at configure time.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;

}  // namespace host_kit::resources
