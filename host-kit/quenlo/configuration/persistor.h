#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/error/error.h"

// Loading and saving one JSON configuration file whole.
namespace host_kit::quenlo::configuration {

// A piece of data that turns into bytes and back.
class DataInterface {
 public:
  virtual ~DataInterface() = default;
  [[nodiscard]] virtual platform::error::Outcome<std::string> Marshal() = 0;
  [[nodiscard]] virtual platform::error::Error Unmarshal(std::string_view bytes) = 0;
};

class Persistor {
 public:
  virtual ~Persistor() = default;
  virtual bool Exists() = 0;
  [[nodiscard]] virtual platform::error::Error Load(DataInterface& data) = 0;
  [[nodiscard]] virtual platform::error::Error Save(DataInterface& data) = 0;
};

// Folders are created owner-only, files owner read and write: they hold the user's tokens.
inline constexpr mode_t dirPermissions = 0700;
inline constexpr mode_t filePermissions = 0600;

// The most that Load reads of a file whose maker names no bound of its own.
inline constexpr size_t kDefaultMaxFileBytes = size_t{16} << 20;

// What a store reports instead of saving over a file that is there but could not be loaded.
inline constexpr const char kNotSavedAfterFailedLoad[] =
    "the configuration file could not be loaded; it is left as it is and not saved";

// A persistor on one file on disk. Not locked: its callers hold their own locks.
class DiskPersistor : public Persistor {
 public:
  explicit DiskPersistor(std::string file_path, size_t max_bytes = kDefaultMaxFileBytes)
      : filePath_(std::move(file_path)), maxBytes_(max_bytes) {}

  bool Exists() override;
  // Creates the file's folder (0700) when missing and reads the file into data. A missing file
  // (also a link to a missing file) is written from data's current content instead. Anything
  // that is not a regular file, or a file larger than the bound, is an error and is left as it
  // is.
  [[nodiscard]] platform::error::Error Load(DataInterface& data) override;
  // Writes data's bytes to the file: a new file gets 0600, an existing one keeps its
  // permissions. The old content is replaced only once the new one is complete on disk.
  [[nodiscard]] platform::error::Error Save(DataInterface& data) override;

  const std::string& filePath() const { return filePath_; }
  size_t maxBytes() const { return maxBytes_; }

 private:
  std::string filePath_;
  size_t maxBytes_;
};

std::shared_ptr<DiskPersistor> NewDiskPersistor(std::string file_path,
                                                size_t max_bytes = kDefaultMaxFileBytes);

}  // namespace host_kit::quenlo::configuration
