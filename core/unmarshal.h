#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/datetime.h"
#include "core/type_name.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

// Decoding of JSON answers into plain values and models.
//
// A raw member map is a JSON object value and a raw element list a JSON array value, as parsed
// from the answer. A model decoder (ModelUnmarshaller) builds one model from a raw member map and
// stores it through its result place only when every member decoded:
//
//   platform::error::Error UnmarshalOk(const platform::json::Json& m, std::shared_ptr<Ok>* result);
//
// Field kinds and the places they decode into:
//   text std::optional<std::string>, integer std::optional<int64_t>, number std::optional<double>,
//   boolean std::optional<bool>, bytes std::optional<core::Bytes>, date-time
//   std::optional<core::DateTime>, any std::optional<platform::json::Json> (numbers as doubles),
//   list of T std::optional<std::vector<T>>, map of text to T std::optional<std::map<std::string,
//   T>> (T itself without std::optional), one model std::shared_ptr<M>, a list of models
//   std::optional<std::vector<M>> (the records themselves), and so on.
// A polymorphic union (an interface I held as std::shared_ptr<I>) declares
// `static constexpr bool kModelUnion = true;`; lists and maps of it hold std::shared_ptr<I>.
namespace core {

using Bytes = std::vector<uint8_t>;

template <class M>
using ModelUnmarshaller =
    std::function<platform::error::Error(const platform::json::Json&, std::shared_ptr<M>*)>;

// " property '%s' as" for a property name; empty for none.
std::string propInsert(std::string_view propertyName);
// True when the raw value is missing or JSON null.
bool isJsonNull(const platform::json::Json* rawMsg);
// A generic value: every number as a 64-bit floating-point value.
platform::json::Json ToGenericValue(const platform::json::Json& value);
// The name of a JSON value's kind, such as "JSON object".
std::string JsonKindName(const platform::json::Json& value);

// The object (or array) that a shape worker decodes; nullptr with found false when the member is
// absent or null.
struct UnmarshalInputSource {
  const platform::json::Json* source = nullptr;
  bool found = false;
  platform::error::Error error;
};
UnmarshalInputSource getUnmarshalInputSourceMap(const platform::json::Json& rawInput,
                                                std::string_view propertyName);
UnmarshalInputSource getUnmarshalInputSourceSlice(const platform::json::Json& rawInput,
                                                  std::string_view propertyName);

namespace unmarshal_detail {

platform::error::Error Wrap(std::string_view propertyName, std::string_view typeName,
                            const platform::error::Error& cause);
platform::error::Error ReaderError(std::string_view what, const platform::json::Json& value);
// Reads element as a raw member map: null gives an empty object, a non-object an error.
platform::error::Error AsMemberMap(const platform::json::Json& element,
                                   const platform::json::Json** out);
const platform::json::Json& EmptyObject();

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Plain values.
platform::error::Error Decode(const platform::json::Json& v, std::string* out);
platform::error::Error Decode(const platform::json::Json& v, int64_t* out);
platform::error::Error Decode(const platform::json::Json& v, double* out);
platform::error::Error Decode(const platform::json::Json& v, bool* out);
platform::error::Error Decode(const platform::json::Json& v, Bytes* out);
platform::error::Error Decode(const platform::json::Json& v, DateTime* out);
platform::error::Error Decode(const platform::json::Json& v, platform::json::Json* out);

// An entry of a list or map that may be absent: JSON null leaves it absent.
template <class T>
platform::error::Error Decode(const platform::json::Json& v, std::optional<T>* out);

template <class T>
platform::error::Error Decode(const platform::json::Json& v, std::vector<T>* out) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_array()) return ReaderError("array", v);
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (!element.is_null()) {
      if (auto err = Decode(element, &item)) return err;
    }
    list.push_back(std::move(item));
  }
  *out = std::move(list);
  return {};
}

template <class T>
platform::error::Error Decode(const platform::json::Json& v, std::map<std::string, T>* out) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_object()) return ReaderError("object", v);
  std::map<std::string, T> map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (!it.value().is_null()) {
      if (auto err = Decode(it.value(), &item)) return err;
    }
    map.emplace(it.key(), std::move(item));
  }
  *out = std::move(map);
  return {};
}

template <class T>
platform::error::Error Decode(const platform::json::Json& v, std::optional<T>* out) {
  if (v.is_null()) {
    out->reset();
    return {};
  }
  T item{};
  if (auto err = Decode(v, &item)) return err;
  *out = std::move(item);
  return {};
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

platform::error::Error Unsupported(const std::type_info& place);

// Shapes of a model result place.
template <class E>
struct Element {
  // A model record held by value.
  static constexpr bool kSupported = std::is_class_v<E> && !IsOptional<E>::value &&
                                     !IsVector<E>::value && !std::is_same_v<E, std::string> &&
                                     !std::is_same_v<E, platform::json::Json>;
  using Model = E;
  static std::string Name() { return RecordTypeName<E>(); }
  static E From(std::shared_ptr<E>&& p) { return p ? std::move(*p) : E{}; }
};
template <class I>
struct Element<std::shared_ptr<I>> {
  // Only unions are held by reference in lists and maps.
  static constexpr bool kSupported = requires { I::kModelUnion; };
  using Model = I;
  static std::string Name() { return RecordTypeName<I>(); }
  static std::shared_ptr<I> From(std::shared_ptr<I>&& p) { return std::move(p); }
};
template <class E>
struct Element<std::vector<E>> {
  static constexpr bool kSupported = false;
  using Model = void;
};
template <class K, class V>
struct Element<std::map<K, V>> {
  static constexpr bool kSupported = false;
  using Model = void;
};
template <class E>
struct Element<std::optional<E>> {
  static constexpr bool kSupported = false;
  using Model = void;
};

template <class E, class F>
constexpr bool kElementOk = [] {
  if constexpr (Element<E>::kSupported) {
    return std::is_invocable_r_v<platform::error::Error, const F&, const platform::json::Json&,
                                 std::shared_ptr<typename Element<E>::Model>*>;
  } else {
    return false;
  }
}();

template <class E, class F>
platform::error::Error DecodeList(const platform::json::Json& source, std::vector<E>* list,
                                  const F& unmarshaller, const std::string& typeName,
                                  std::string_view propertyName) {
  list->reserve(source.size());
  for (const auto& element : source) {
    const platform::json::Json* members = nullptr;
    if (auto err = AsMemberMap(element, &members)) return Wrap(propertyName, typeName, err);
    std::shared_ptr<typename Element<E>::Model> fresh;
    if (auto err = unmarshaller(*members, &fresh)) return Wrap(propertyName, typeName, err);
    list->push_back(Element<E>::From(std::move(fresh)));
  }
  return {};
}

}  // namespace unmarshal_detail

// Decodes the member propertyName of rawInput into a plain place. An absent member leaves the
// place untouched; JSON null makes it absent. Errors: "the 'propertyName' parameter is required",
// "error unmarshalling property '%s': %s".
template <class T>
platform::error::Error UnmarshalPrimitive(const platform::json::Json& rawInput,
                                          std::string_view propertyName, std::optional<T>* result) {
  if (propertyName.empty()) {
    return platform::error::Error("the 'propertyName' parameter is required");
  }
  if (!rawInput.is_object()) return {};
  auto it = rawInput.find(propertyName);
  if (it == rawInput.end()) return {};
  if (it->is_null()) {
    result->reset();
    return {};
  }
  T value{};
  if (auto err = unmarshal_detail::Decode(*it, &value)) {
    return platform::error::Error(
        fmt::format("error unmarshalling property '{}': {}", propertyName, err.Message()));
  }
  *result = std::move(value);
  return {};
}

// One model (or a union value): the decoder is called once with the object source.
template <class M, class F>
requires std::is_invocable_r_v < platform::error::Error, const F&, const platform::json::Json&,
    std::shared_ptr<M>
* > platform::error::Error unmarshalModelInstance(const platform::json::Json& rawInput,
                                                  std::string_view propertyName,
                                                  std::shared_ptr<M>* result,
                                                  const F& unmarshaller) {
  const std::string typeName = RecordTypeName<M>();
  auto src = getUnmarshalInputSourceMap(rawInput, propertyName);
  if (src.error) return unmarshal_detail::Wrap(propertyName, typeName, src.error);
  result->reset();
  if (!src.found) return {};
  if (auto err = unmarshaller(*src.source, result)) {
    return unmarshal_detail::Wrap(propertyName, typeName, err);
  }
  return {};
}

template <class E, class F>
platform::error::Error unmarshalModelSlice(const platform::json::Json& rawInput,
                                           std::string_view propertyName,
                                           std::optional<std::vector<E>>* result,
                                           const F& unmarshaller) {
  const std::string typeName = "[]" + unmarshal_detail::Element<E>::Name();
  auto src = getUnmarshalInputSourceSlice(rawInput, propertyName);
  if (src.error) return unmarshal_detail::Wrap(propertyName, typeName, src.error);
  if (!src.found) return {};
  result->emplace();
  return unmarshal_detail::DecodeList(*src.source, &**result, unmarshaller, typeName, propertyName);
}

template <class E, class F>
platform::error::Error unmarshalModelSliceSlice(const platform::json::Json& rawInput,
                                                std::string_view propertyName,
                                                std::optional<std::vector<std::vector<E>>>* result,
                                                const F& unmarshaller) {
  const std::string typeName = "[][]" + unmarshal_detail::Element<E>::Name();
  auto src = getUnmarshalInputSourceSlice(rawInput, propertyName);
  if (src.error) return unmarshal_detail::Wrap(propertyName, typeName, src.error);
  if (!src.found) return {};
  result->emplace();
  auto& outer = **result;
  outer.reserve(src.source->size());
  for (const auto& element : *src.source) {
    if (element.is_null()) {
      outer.emplace_back();
      continue;
    }
    if (!element.is_array()) {
      return unmarshal_detail::Wrap(propertyName, typeName,
                                    unmarshal_detail::ReaderError("array", element));
    }
    std::optional<std::vector<E>> inner;
    if (auto err = unmarshalModelSlice(element, "", &inner, unmarshaller)) {
      outer.push_back(std::move(inner).value_or(std::vector<E>{}));
      return unmarshal_detail::Wrap(propertyName, typeName, err);
    }
    outer.push_back(std::move(*inner));
  }
  return {};
}

template <class E, class F>
platform::error::Error unmarshalModelMap(const platform::json::Json& rawInput,
                                         std::string_view propertyName,
                                         std::optional<std::map<std::string, E>>* result,
                                         const F& unmarshaller) {
  const std::string typeName = "map[string]" + unmarshal_detail::Element<E>::Name();
  auto src = getUnmarshalInputSourceMap(rawInput, propertyName);
  if (src.error) return unmarshal_detail::Wrap(propertyName, typeName, src.error);
  if (!src.found) return {};
  result->emplace();
  for (auto it = src.source->begin(); it != src.source->end(); ++it) {
    const platform::json::Json* members = nullptr;
    if (auto err = unmarshal_detail::AsMemberMap(it.value(), &members)) {
      return unmarshal_detail::Wrap(propertyName, typeName, err);
    }
    std::shared_ptr<typename unmarshal_detail::Element<E>::Model> fresh;
    if (auto err = unmarshaller(*members, &fresh)) {
      return unmarshal_detail::Wrap(propertyName, typeName, err);
    }
    (*result)->emplace(it.key(), unmarshal_detail::Element<E>::From(std::move(fresh)));
  }
  return {};
}

template <class E, class F>
platform::error::Error unmarshalModelSliceMap(
    const platform::json::Json& rawInput, std::string_view propertyName,
    std::optional<std::map<std::string, std::vector<E>>>* result, const F& unmarshaller) {
  const std::string typeName = "map[string][]" + unmarshal_detail::Element<E>::Name();
  auto src = getUnmarshalInputSourceMap(rawInput, propertyName);
  if (src.error) return unmarshal_detail::Wrap(propertyName, typeName, src.error);
  if (!src.found) return {};
  result->emplace();
  for (auto it = src.source->begin(); it != src.source->end(); ++it) {
    if (it.value().is_null()) continue;
    if (!it.value().is_array()) {
      return unmarshal_detail::Wrap(propertyName, typeName,
                                    unmarshal_detail::ReaderError("array", it.value()));
    }
    std::optional<std::vector<E>> list;
    auto err = unmarshalModelSlice(it.value(), "", &list, unmarshaller);
    (*result)->emplace(it.key(), std::move(list).value_or(std::vector<E>{}));
    if (err) return unmarshal_detail::Wrap(propertyName, typeName, err);
  }
  return {};
}

// Decodes rawInput (an empty propertyName: the whole input; else that member of it) into the
// result place by its shape, calling unmarshaller once per JSON object. Errors: "input to
// unmarshall is nil", "unsupported 'result' type: %s", and the wrapped failures
// "error unmarshalling%s %s: %s"; what was filled before a failure stays in the place.
template <class Place, class F>
platform::error::Error UnmarshalModel(const platform::json::Json* rawInput,
                                      std::string_view propertyName, Place* result,
                                      const F& unmarshaller) {
  using namespace unmarshal_detail;
  if (isJsonNull(rawInput)) return platform::error::Error("input to unmarshall is nil");
  if constexpr (IsSharedPtr<Place>::value &&
                std::is_invocable_r_v<platform::error::Error, const F&, const platform::json::Json&,
                                      Place*>) {
    return unmarshalModelInstance(*rawInput, propertyName, result, unmarshaller);
  } else if constexpr (IsOptional<Place>::value) {
    using V = typename Place::value_type;
    if constexpr (IsVector<V>::value) {
      using E = typename V::value_type;
      if constexpr (kElementOk<E, F>) {
        return unmarshalModelSlice(*rawInput, propertyName, result, unmarshaller);
      } else if constexpr (IsVector<E>::value) {
        if constexpr (kElementOk<typename E::value_type, F>) {
          return unmarshalModelSliceSlice(*rawInput, propertyName, result, unmarshaller);
        } else {
          return Unsupported(typeid(Place));
        }
      } else {
        return Unsupported(typeid(Place));
      }
    } else if constexpr (IsStringMap<V>::value) {
      using E = typename V::mapped_type;
      if constexpr (kElementOk<E, F>) {
        return unmarshalModelMap(*rawInput, propertyName, result, unmarshaller);
      } else if constexpr (IsVector<E>::value) {
        if constexpr (kElementOk<typename E::value_type, F>) {
          return unmarshalModelSliceMap(*rawInput, propertyName, result, unmarshaller);
        } else {
          return Unsupported(typeid(Place));
        }
      } else {
        return Unsupported(typeid(Place));
      }
    } else {
      return Unsupported(typeid(Place));
    }
  } else {
    return Unsupported(typeid(Place));
  }
}

template <class Place, class F>
platform::error::Error UnmarshalModel(const platform::json::Json& rawInput,
                                      std::string_view propertyName, Place* result,
                                      const F& unmarshaller) {
  return UnmarshalModel(&rawInput, propertyName, result, unmarshaller);
}

}  // namespace core
