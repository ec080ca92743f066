/*
 * Looks up catalogues in the table built into the program. A name is first brought to its slash
 * form and then searched for linearly. From there one path unpacks the gzip bytes, while the other
 * hands out the ready-made message table without unpacking anything.
 */
#include "host-kit/resources/resources.h"

#include <algorithm>
#include <string>

#include "host-kit/resources/embedded.h"
#include "platform/i18n/bundle.h"

namespace host_kit::resources {

using platform::error::Error;
using platform::error::Outcome;

namespace {

// Both lookups and the error texts use this form, so "i18n\x.json" is reported as "i18n/x.json".
std::string Canonical(std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  return canonical;
}

// The embedded asset of that name, or nullptr.
const EmbeddedAsset* Find(const std::string& canonical) {
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    // The comparison is exact, including case.
    if (canonical == kEmbeddedAssets[i].name) return &kEmbeddedAssets[i];
  }
  return nullptr;
}

Error NotFound(const std::string& canonical) { return Error("Asset " + canonical + " not found"); }

}  // namespace

Outcome<AssetRecord> AssetWithInfo(std::string_view name) {
  const std::string canonical = Canonical(name);
  const EmbeddedAsset* asset = Find(canonical);
  if (asset == nullptr) return platform::error::Fail<AssetRecord>(NotFound(canonical));
  auto bytes = platform::i18n::ReadPackedAsset(
      std::string_view(reinterpret_cast<const char*>(asset->data), asset->size), asset->name);
  // The entry exists but its bytes do not unpack; the cause is appended to keep this apart from an
  // unknown name.
  if (!bytes.ok()) {
    return platform::error::Fail<AssetRecord>(
        Error("Asset " + canonical + " can't read by error: " + bytes.error.Message()));
  }
  return platform::error::Ok(AssetRecord{std::move(bytes.value), AssetFileInfo{asset->name}});
}

Outcome<std::span<const platform::i18n::CompiledMessage>> CompiledMessages(std::string_view name) {
  using Messages = std::span<const platform::i18n::CompiledMessage>;
  const std::string canonical = Canonical(name);
  const EmbeddedAsset* asset = Find(canonical);
  if (asset == nullptr) return platform::error::Fail<Messages>(NotFound(canonical));
  // The span views the embedded table itself; no messages are copied.
  return platform::error::Ok(asset->messages);
}

Outcome<std::string> Asset(std::string_view name) {
  auto record = AssetWithInfo(name);
  // Value and error are passed on together, so callers must check the error before using the
  // bytes.
  return Outcome<std::string>{std::move(record.value.bytes), record.error};
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) names.emplace_back(kEmbeddedAssets[i].name);
  return names;
}

}  // namespace host_kit::resources
