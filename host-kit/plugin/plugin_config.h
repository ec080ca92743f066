#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host-kit/quenlo/configuration/persistor.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace host_kit::plugin {

using Value = platform::json::Json;

// A stored value of the wrong kind for the getter that read it.
struct PluginConfigInvalidTypeError : platform::error::ErrorPayload {
  std::string Key;
  std::string ExpectedType;
  Value StoredValue;
  // "plugin config: invalid type of value for key '<key>', expected type <type>, but got <kind>"
  std::string Text() const;
};

// The plug-in's own key and value file. Loaded on first use; every change is saved at once.
// An absent key and a key holding null count alike as missing.
class PluginConfig {
 public:
  virtual ~PluginConfig() = default;
  [[nodiscard]] virtual platform::error::Error Erase(const std::string& key) = 0;
  virtual bool Exists(const std::string& key) = 0;
  virtual Value Get(const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<bool> GetBool(const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<bool> GetBoolWithDefault(const std::string& key,
                                                                          bool defaultVal) = 0;
  [[nodiscard]] virtual platform::error::Outcome<double> GetFloat(const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::vector<double>> GetFloatSlice(
      const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<double> GetFloatWithDefault(const std::string& key,
                                                                             double defaultVal) = 0;
  [[nodiscard]] virtual platform::error::Outcome<int64_t> GetInt(const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::vector<int64_t>> GetIntSlice(
      const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<int64_t> GetIntWithDefault(const std::string& key,
                                                                            int64_t defaultVal) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::string> GetString(const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::map<std::string, Value>> GetStringMap(
      const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::map<std::string, std::string>>
  GetStringMapString(const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::vector<std::string>> GetStringSlice(
      const std::string& key) = 0;
  [[nodiscard]] virtual platform::error::Outcome<std::string> GetStringWithDefault(
      const std::string& key, const std::string& defaultVal) = 0;
  virtual Value GetWithDefault(const std::string& key, const Value& defaultVal) = 0;
  [[nodiscard]] virtual platform::error::Error Set(const std::string& key, const Value& value) = 0;
};

// The plug-in configuration's data: a key map written with sorted keys and two-space indent.
// Numbers read from the file are held as 64-bit floating-point values.
class pd : public quenlo::configuration::DataInterface {
 public:
  platform::error::Outcome<std::string> Marshal() override;
  // Adds the file's keys to the map, replacing equal keys; other entries stay.
  platform::error::Error Unmarshal(std::string_view bytes) override;
  Value map = Value::object();
};

// The most that is read of the plug-in configuration file; a larger one is a load error.
inline constexpr size_t kPluginConfigMaxBytes = size_t{16} << 20;

// The persistor of the plug-in configuration file at file_path, with its bound.
std::shared_ptr<quenlo::configuration::DiskPersistor> NewPluginConfigPersistor(
    std::string file_path);

class pluginConfig : public PluginConfig {
 public:
  // A load error at first use stops the process. Should the stop return (a test's exit
  // function), the store goes on empty and never saves over the file it could not load.
  explicit pluginConfig(std::shared_ptr<quenlo::configuration::Persistor> persistor);

  platform::error::Error Erase(const std::string& key) override;
  bool Exists(const std::string& key) override;
  Value Get(const std::string& key) override;
  platform::error::Outcome<bool> GetBool(const std::string& key) override;
  platform::error::Outcome<bool> GetBoolWithDefault(const std::string& key,
                                                    bool defaultVal) override;
  platform::error::Outcome<double> GetFloat(const std::string& key) override;
  platform::error::Outcome<std::vector<double>> GetFloatSlice(const std::string& key) override;
  platform::error::Outcome<double> GetFloatWithDefault(const std::string& key,
                                                       double defaultVal) override;
  platform::error::Outcome<int64_t> GetInt(const std::string& key) override;
  platform::error::Outcome<std::vector<int64_t>> GetIntSlice(const std::string& key) override;
  platform::error::Outcome<int64_t> GetIntWithDefault(const std::string& key,
                                                      int64_t defaultVal) override;
  platform::error::Outcome<std::string> GetString(const std::string& key) override;
  platform::error::Outcome<std::map<std::string, Value>> GetStringMap(
      const std::string& key) override;
  platform::error::Outcome<std::map<std::string, std::string>> GetStringMapString(
      const std::string& key) override;
  platform::error::Outcome<std::vector<std::string>> GetStringSlice(
      const std::string& key) override;
  platform::error::Outcome<std::string> GetStringWithDefault(
      const std::string& key, const std::string& defaultVal) override;
  Value GetWithDefault(const std::string& key, const Value& defaultVal) override;
  platform::error::Error Set(const std::string& key, const Value& value) override;

  // The stored list, or an empty one and an error when the value is not a list.
  platform::error::Outcome<std::vector<Value>> GetSlice(const std::string& key);

 private:
  void init();
  // The stored value, or nullptr when missing (absent or null). Caller holds a lock.
  const Value* Find(const std::string& key) const;
  template <class F>
  platform::error::Error write(F&& change);

  std::once_flag initOnce_;
  std::shared_mutex lock_;
  pd data_;
  std::shared_ptr<quenlo::configuration::Persistor> persistor_;
  bool loadFailed_ = false;
};

// The conversion rules of the getters, on one value. Each gives nullopt when the value does not
// convert.
std::optional<std::string> ToText(const Value& value);
std::optional<bool> ToBool(const Value& value);
std::optional<int64_t> ToInt(const Value& value);
std::optional<double> ToFloat(const Value& value);

// The reason of a configuration file's load or save failure as the terminal shows it: masked
// (platform::redact::Masker::kText) and cut to platform::text::kErrorBodyPrefix bytes with a note
// of what was left out, since it may quote the file's contents, tokens among them, however long.
std::string ConfigurationErrorText(const platform::error::Error& err);

}  // namespace host_kit::plugin
