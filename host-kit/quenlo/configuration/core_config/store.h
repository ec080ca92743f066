#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "host-kit/quenlo/configuration/persistor.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace host_kit::quenlo::configuration::core_config {

// Receives every load and save failure of a store; the store then goes on with what it holds.
using ErrorHandler = std::function<void(const platform::error::Error&)>;

// The raw key map of a configuration file as data to save: its keys sorted at every level.
class RawKeyMap : public DataInterface {
 public:
  explicit RawKeyMap(const platform::json::Json* map) : map_(map) {}
  platform::error::Outcome<std::string> Marshal() override;
  platform::error::Error Unmarshal(std::string_view bytes) override;

 private:
  const platform::json::Json* map_;
};

// A record in field order as a map with sorted keys (at every level).
platform::json::Json SortedCopy(const platform::json::OrderedJson& value);

// One configuration file's store: the record, loaded once on first use under whichever lock
// the first operation holds, and written through on every change. Data is a DataInterface with
// a raw key map `raw`, PrepareSave() (what an ordinary save stamps), RebuildRaw() and
// Refusal() (why its file must not be saved over, if it must not).
template <class Data>
class Store {
 public:
  Store(Data data, std::shared_ptr<Persistor> persistor, ErrorHandler on_error)
      : data_(std::move(data)), persistor_(std::move(persistor)), onError_(std::move(on_error)) {}

  // Runs f over the record under the read lock.
  template <class F>
  auto Read(F&& f) {
    std::shared_lock lock(lock_);
    Init();
    return f(static_cast<const Data&>(data_));
  }

  // The ordinary save: the change, the stamp, the raw key map rebuilt, the record saved.
  template <class F>
  void Write(F&& change) {
    std::unique_lock lock(lock_);
    Init();
    change(data_);
    data_.PrepareSave();
    data_.RebuildRaw();
    SaveLocked(data_);
  }

  // The token save: one field and its raw key set, the raw key map saved alone.
  template <class F>
  void WriteRaw(const std::string& key, const std::string& value, F&& set_field) {
    std::unique_lock lock(lock_);
    Init();
    set_field(data_);
    data_.raw[key] = value;
    RawKeyMap raw(&data_.raw);
    SaveLocked(raw);
  }

 private:
  void Init() {
    std::call_once(initOnce_, [this] {
      bool existed = persistor_->Exists();
      if (platform::error::Error err = persistor_->Load(data_)) {
        // A file that is there but could not be read or decoded (or is no regular file, or is
        // too large to read) is never saved over.
        loadFailed_ = existed;
        Report(err);
      } else if (!existed) {
        data_.RebuildRaw();
      }
    });
  }

  void SaveLocked(DataInterface& what) {
    if (loadFailed_) {
      Report(platform::error::Error(kNotSavedAfterFailedLoad));
      return;
    }
    if (platform::error::Error refused = data_.Refusal()) {
      Report(refused);
      return;
    }
    if (platform::error::Error err = persistor_->Save(what)) Report(err);
  }

  void Report(const platform::error::Error& err) {
    if (onError_) onError_(err);
  }

  Data data_;
  std::shared_ptr<Persistor> persistor_;
  std::once_flag initOnce_;
  std::shared_mutex lock_;
  ErrorHandler onError_;
  bool loadFailed_ = false;
};

}  // namespace host_kit::quenlo::configuration::core_config
