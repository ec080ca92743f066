/*
 * Loads and saves one file whole, with the data object doing the encoding and decoding. Load first
 * makes the folder, then reads; a missing file is created through Save.
 */
#include "host-kit/quenlo/configuration/persistor.h"

#include "host-kit/common/file_helpers/file_helpers.h"

namespace host_kit::quenlo::configuration {

using platform::error::Error;
namespace fh = host_kit::common::file_helpers;

namespace {

// "a/b.json" gives "a", "/b.json" gives "/", and a bare "b.json" gives ".".
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool DiskPersistor::Exists() { return fh::FileExists(filePath_); }

Error DiskPersistor::Load(DataInterface& data) {
  if (Error err = fh::MakeDirAll(DirOf(filePath_), dirPermissions)) return err;
  std::string bytes;
  bool not_found = false;
  if (Error err = fh::ReadWholeFile(filePath_, maxBytes_, &bytes, &not_found)) {
    // Only a missing file is written; other read errors return with the file untouched.
    if (not_found) return Save(data);
    return err;
  }
  return data.Unmarshal(bytes);
}

Error DiskPersistor::Save(DataInterface& data) {
  auto bytes = data.Marshal();
  // Encoding comes first, so its failure leaves the old file in place.
  if (!bytes.ok()) return bytes.error;
  return fh::SafeWriteFile(filePath_, bytes.value, filePermissions);
}

std::shared_ptr<DiskPersistor> NewDiskPersistor(std::string file_path, size_t max_bytes) {
  return std::make_shared<DiskPersistor>(std::move(file_path), max_bytes);
}

}  // namespace host_kit::quenlo::configuration
