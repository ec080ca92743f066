#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host-kit/common/types/time.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

// Reading JSON objects into plain records as the host's files and the token services write
// them: a key matches a field by its exact name first, else without regard to case; keys that
// match no field are ignored; null leaves a field as it was; a value of the wrong kind is an
// error, decoding goes on with the other fields and the first error is kept.
namespace host_kit::common::types {

using platform::json::Json;

// The member for key: exact name first, else the first member whose name equals key without
// regard to ASCII case; nullptr when none.
const Json* FindMember(const Json& object, std::string_view key);

// The kind of a JSON value as errors name it: "null", "bool", "number", "string", "array",
// "object".
std::string_view KindOf(const Json& value);

class FieldReader {
 public:
  // object must be a JSON object; record names it in errors.
  FieldReader(const Json& object, std::string record);

  void Text(std::string_view key, std::string* out);
  void Bool(std::string_view key, bool* out);
  void Int(std::string_view key, int64_t* out);
  void Uint(std::string_view key, uint64_t* out);
  // An integer count of nanoseconds.
  void Duration(std::string_view key, std::chrono::nanoseconds* out);
  // An RFC 3339 text.
  void RFC3339(std::string_view key, Time* out);
  // An integer count of seconds since the Unix epoch, read in local time.
  void UnixSeconds(std::string_view key, Time* out);
  // A nested record: fill runs over the member when it is an object.
  void Record(std::string_view key, std::string record,
              const std::function<void(FieldReader&)>& fill);
  // A list of records: an array replaces *out, each element read from its zero value by fill.
  template <class T>
  void List(std::string_view key, std::string record, std::optional<std::vector<T>>* out,
            const std::function<void(FieldReader&, T*)>& fill);

  // The first error met, if any.
  const platform::error::Error& error() const { return error_; }
  void Fail(std::string_view key, const Json& value, std::string_view type);

  const Json& object() const { return object_; }

 private:
  const Json& object_;
  std::string record_;
  platform::error::Error error_;
};

// Decodes one JSON value and fills a record from it: an object is read through fill, null
// changes nothing, anything else is an error.
[[nodiscard]] platform::error::Error DecodeRecord(const Json& value, const std::string& record,
                                                  const std::function<void(FieldReader&)>& fill);
// The same over the bytes of exactly one JSON value.
[[nodiscard]] platform::error::Error DecodeRecord(std::string_view bytes, const std::string& record,
                                                  const std::function<void(FieldReader&)>& fill);

template <class T>
void FieldReader::List(std::string_view key, std::string record, std::optional<std::vector<T>>* out,
                       const std::function<void(FieldReader&, T*)>& fill) {
  const Json* value = FindMember(object_, key);
  if (value == nullptr || value->is_null()) return;
  if (!value->is_array()) {
    Fail(key, *value, "[]" + record);
    return;
  }
  std::vector<T> items;
  for (const Json& element : *value) {
    T item{};
    if (element.is_object()) {
      FieldReader reader(element, record);
      fill(reader, &item);
      if (reader.error() && !error_) error_ = reader.error();
    } else if (!element.is_null()) {
      Fail(key, element, record);
    }
    items.push_back(std::move(item));
  }
  *out = std::move(items);
}

}  // namespace host_kit::common::types
