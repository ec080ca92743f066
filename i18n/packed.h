#pragma once

#include <cstddef>
#include <span>

#include "platform/i18n/bundle.h"

namespace i18n {

// One catalogue as built into the program: its asset name, its gzip bytes, the size of the
// unpacked file and its messages compiled into a table sorted by id.
struct PackedAsset {
  const char* name;
  const unsigned char* data;
  size_t size;
  size_t plain_size;
  std::span<const ::platform::i18n::CompiledMessage> messages;
};

// Defined in the source file generated from the catalogue at configure time.
extern const PackedAsset kPackedAssets[];
extern const size_t kPackedAssetCount;

}  // namespace i18n
