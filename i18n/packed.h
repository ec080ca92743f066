#pragma once

#include <cstddef>

namespace i18n {

// One catalogue as built into the program: its asset name, its gzip bytes and the size of the
// unpacked file.
struct PackedAsset {
  const char* name;
  const unsigned char* data;
  size_t size;
  size_t plain_size;
};

// Defined in the source file generated from the catalogue at configure time.
extern const PackedAsset kPackedAssets[];
extern const size_t kPackedAssetCount;

}  // namespace i18n
