#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "core/unmarshal.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

// The pieces that every generated model and operation shares: the JSON form of field values,
// the member rules of closed and open records, and the text form of query and header values.
namespace pelorin_client::pelorinv1::support {

using platform::error::Error;
using platform::json::Json;
using platform::json::OrderedJson;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

// The JSON form of one value: texts, numbers and booleans as themselves, bytes as base64 text,
// date-times in their written form, any-valued members as held, records through their ToJson,
// lists in order and maps with members sorted by name.
template <class T>
Error ToJsonValue(const T& value, OrderedJson* out) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
    *out = value;
  } else if constexpr (std::is_same_v<T, core::Bytes>) {
    *out = platform::json::EncodeBase64(
        std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  } else if constexpr (std::is_same_v<T, core::DateTime>) {
    *out = value.String();
  } else if constexpr (std::is_same_v<T, Json>) {
    *out = OrderedJson(value);
  } else if constexpr (std::is_same_v<T, OrderedJson>) {
    *out = value;
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      *out = nullptr;
      return {};
    }
    return ToJsonValue(*value, out);
  } else if constexpr (IsSharedPtr<T>::value) {
    if (!value) {
      *out = nullptr;
      return {};
    }
    return ToJsonValue(*value, out);
  } else if constexpr (IsVector<T>::value) {
    OrderedJson list = OrderedJson::array();
    for (const auto& element : value) {
      OrderedJson item;
      if (auto err = ToJsonValue(element, &item)) return err;
      list.push_back(std::move(item));
    }
    *out = std::move(list);
  } else if constexpr (IsMap<T>::value) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [key, element] : value) {
      OrderedJson item;
      if (auto err = ToJsonValue(element, &item)) return err;
      object[key] = std::move(item);
    }
    *out = std::move(object);
  } else {
    // A record (or a union member) with its own JSON form.
    auto json = value.ToJson();
    if (json.error) return json.error;
    *out = std::move(json.value);
  }
  return {};
}

// Whether a field holds a value (a present empty list or map counts).
template <class T>
bool IsPresent(const T& field) {
  if constexpr (IsOptional<T>::value) {
    return field.has_value();
  } else if constexpr (IsSharedPtr<T>::value) {
    return field != nullptr;
  } else {
    return true;
  }
}

// Whether a present field holds an empty list or map. Bytes are one value, not a list: present
// empty bytes are written (as "").
template <class T>
bool IsEmptyContainer(const T& field) {
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if constexpr ((IsVector<V>::value && !std::is_same_v<V, core::Bytes>) || IsMap<V>::value) {
      return field.has_value() && field->empty();
    }
  }
  return false;
}

// A required member of a closed record: always written, null when absent.
template <class T>
Error PutRequired(OrderedJson& out, const char* key, const T& field) {
  OrderedJson value;
  if (auto err = ToJsonValue(field, &value)) return err;
  out[key] = std::move(value);
  return {};
}

// An optional member of a closed record: left out when absent, and a list or map also when
// empty; a present false, 0 or empty text is written.
template <class T>
Error PutOptional(OrderedJson& out, const char* key, const T& field) {
  if (!IsPresent(field) || IsEmptyContainer(field)) return {};
  return PutRequired(out, key, field);
}

// A member of a request body object: written whenever present, a present empty list included.
template <class T>
Error PutIfPresent(OrderedJson& out, const char* key, const T& field) {
  if (!IsPresent(field)) return {};
  return PutRequired(out, key, field);
}

// The JSON object of an open record: additional properties first, then each present named
// member over them; members come out sorted by name.
class OpenObject {
 public:
  template <class V>
  Error AddProperties(const std::optional<std::map<std::string, V>>& properties) {
    if (!properties) return {};
    for (const auto& [key, value] : *properties) {
      OrderedJson item;
      if (auto err = ToJsonValue(value, &item)) return err;
      members_[key] = std::move(item);
    }
    return {};
  }

  template <class T>
  Error Set(const char* key, const T& field) {
    if (!IsPresent(field)) return {};
    OrderedJson item;
    if (auto err = ToJsonValue(field, &item)) return err;
    members_[key] = std::move(item);
    return {};
  }

  platform::error::Outcome<OrderedJson> Finish() {
    OrderedJson out = OrderedJson::object();
    for (auto& [key, value] : members_) out[key] = std::move(value);
    return {std::move(out), Error()};
  }

 private:
  std::map<std::string, OrderedJson> members_;
};

// Decodes the members of m that the record does not name into its additional properties (m a
// nlohmann value or a tree node). Any-valued properties cannot fail, so they are walked in the
// order m holds them; text-valued ones in key order, so that the first failure is the same for
// both forms of m.
template <core::MemberMap Map, class V>
Error UnmarshalAdditionalProperties(const Map& m, std::initializer_list<std::string_view> known,
                                    std::optional<std::map<std::string, V>>* properties) {
  if (!m.is_object()) return {};
  auto take = [&](std::string_view key, const Map& member) -> Error {
    for (auto k : known) {
      if (k == key) return {};
    }
    // A member named "" fails as a property read by that name does.
    if (key.empty()) return Error("the 'propertyName' parameter is required");
    using Value = std::conditional_t<std::is_same_v<V, Json>, Json, typename V::value_type>;
    std::optional<Value> value;
    if (auto err = core::unmarshal_detail::UnmarshalPrimitiveValue(member, key, &value)) {
      return err;
    }
    if (!*properties) properties->emplace();
    if constexpr (std::is_same_v<V, Json>) {
      (**properties).insert_or_assign(std::string(key), value ? std::move(*value) : Json(nullptr));
    } else {
      (**properties).insert_or_assign(std::string(key), std::move(value));
    }
    return {};
  };
  if constexpr (std::is_same_v<Map, platform::json::Node> && std::is_same_v<V, Json>) {
    for (const auto& member : m.members()) {
      if (auto err = take(member.key, member.value)) return err;
    }
    return {};
  } else {
    return core::unmarshal_detail::ForEachMemberSorted(m, take);
  }
}

// The text of a query or header value: booleans as true or false, integers in decimal, numbers
// in the shortest form that reads back the same (exponent form below 1e-4 and from 1e6 on, as
// 1e+06), texts unchanged.
std::string ParameterText(bool value);
std::string ParameterText(int64_t value);
std::string ParameterText(double value);
std::string ParameterText(const std::string& value);
// A list of texts joined with ",".
std::string JoinedText(const std::vector<std::string>& values);

// The document-upload rule: a present document without a content type gets "application/json"
// written into the caller's record.
template <class M>
void DefaultUploadContentType(const std::shared_ptr<M>& document,
                              std::optional<std::string>* contentType) {
  if (document != nullptr && !contentType->has_value()) *contentType = "application/json";
}

}  // namespace pelorin_client::pelorinv1::support
