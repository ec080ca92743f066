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
#include "platform/json/tree.h"

// Decoding of JSON answers into plain values and models.
//
// A raw member map is a JSON object value and a raw element list a JSON array value, as parsed
// from the answer: either a nlohmann value (platform::json::Json) or a node of a compact tree
// (platform::json::Node). Both give the same results and error texts. A model decoder
// (ModelUnmarshaller) builds one model from a raw member map and stores it through its result
// place only when every member decoded; the generated ones take either form of member map:
//
//   platform::error::Error UnmarshalOk(const platform::json::Json& m, std::shared_ptr<Ok>* result);
//   platform::error::Error UnmarshalOk(const platform::json::Node& m, std::shared_ptr<Ok>* result);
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

// The two forms of a raw member map.
template <class Map>
concept MemberMap =
    std::is_same_v<Map, platform::json::Json> || std::is_same_v<Map, platform::json::Node>;

// " property '%s' as" for a property name; empty for none.
std::string propInsert(std::string_view propertyName);
// True when the raw value is missing or JSON null.
bool isJsonNull(const platform::json::Json* rawMsg);
bool isJsonNull(const platform::json::Node& rawMsg);
// A generic value: every number as a 64-bit floating-point value.
platform::json::Json ToGenericValue(const platform::json::Json& value);
platform::json::Json ToGenericValue(const platform::json::Node& value);
// The name of a JSON value's kind, such as "JSON object".
std::string JsonKindName(const platform::json::Json& value);
std::string JsonKindName(const platform::json::Node& value);

namespace unmarshal_detail {

// How a member map refers to one of its values: a pointer into a nlohmann value, or a node
// (nullptr and an invalid node stand for none).
inline const platform::json::Json* RefOf(const platform::json::Json& value) { return &value; }
inline platform::json::Node RefOf(const platform::json::Node& value) { return value; }
inline bool IsNone(const platform::json::Json* ref) { return ref == nullptr; }
inline bool IsNone(const platform::json::Node& ref) { return !ref.valid(); }
inline const platform::json::Json& Deref(const platform::json::Json* ref) { return *ref; }
inline const platform::json::Node& Deref(const platform::json::Node& ref) { return ref; }
template <class Map>
using Ref = decltype(RefOf(std::declval<const Map&>()));

// The member key of an object (none when absent); object must be an object.
inline const platform::json::Json* Member(const platform::json::Json& object,
                                          std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
inline platform::json::Node Member(const platform::json::Node& object, std::string_view key) {
  return object.find(key);
}

// The elements of an array, for a range-for loop.
inline const platform::json::Json& ElementsOf(const platform::json::Json& array) { return array; }
inline platform::json::Node::Elements ElementsOf(const platform::json::Node& array) {
  return array.elements();
}

// Calls fn(key, value) for each member of an object in key order (the order in which a nlohmann
// object walks them), up to the first error, which it returns.
template <class Fn>
platform::error::Error ForEachMemberSorted(const platform::json::Json& object, Fn&& fn) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (auto err = fn(std::string_view(it.key()), it.value())) return err;
  }
  return {};
}
template <class Fn>
platform::error::Error ForEachMemberSorted(const platform::json::Node& object, Fn&& fn) {
  for (const auto& member : object.sorted_members()) {
    if (auto err = fn(member.key, member.value)) return err;
  }
  return {};
}

}  // namespace unmarshal_detail

// The object (or array) that a shape worker decodes; none with found false when the member is
// absent or null.
template <class Map>
struct BasicUnmarshalInputSource {
  unmarshal_detail::Ref<Map> source{};
  bool found = false;
  platform::error::Error error;
};
using UnmarshalInputSource = BasicUnmarshalInputSource<platform::json::Json>;
UnmarshalInputSource getUnmarshalInputSourceMap(const platform::json::Json& rawInput,
                                                std::string_view propertyName);
UnmarshalInputSource getUnmarshalInputSourceSlice(const platform::json::Json& rawInput,
                                                  std::string_view propertyName);
BasicUnmarshalInputSource<platform::json::Node> getUnmarshalInputSourceMap(
    const platform::json::Node& rawInput, std::string_view propertyName);
BasicUnmarshalInputSource<platform::json::Node> getUnmarshalInputSourceSlice(
    const platform::json::Node& rawInput, std::string_view propertyName);

namespace unmarshal_detail {

platform::error::Error Wrap(std::string_view propertyName, std::string_view typeName,
                            const platform::error::Error& cause);
platform::error::Error ReaderError(std::string_view what, const platform::json::Json& value);
platform::error::Error ReaderError(std::string_view what, const platform::json::Node& value);
// Reads element as a raw member map: null gives an empty object, a non-object an error.
platform::error::Error AsMemberMap(const platform::json::Json& element,
                                   const platform::json::Json** out);
platform::error::Error AsMemberMap(const platform::json::Node& element, platform::json::Node* out);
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
// The same from a tree node: the same values, and on failure the same error texts.
platform::error::Error Decode(const platform::json::Node& v, std::string* out);
platform::error::Error Decode(const platform::json::Node& v, int64_t* out);
platform::error::Error Decode(const platform::json::Node& v, double* out);
platform::error::Error Decode(const platform::json::Node& v, bool* out);
platform::error::Error Decode(const platform::json::Node& v, Bytes* out);
platform::error::Error Decode(const platform::json::Node& v, DateTime* out);
platform::error::Error Decode(const platform::json::Node& v, platform::json::Json* out);

// Lists and maps of plain values; an entry that may be absent: JSON null leaves it absent.
template <MemberMap Map, class T>
platform::error::Error Decode(const Map& v, std::vector<T>* out);
template <MemberMap Map, class T>
platform::error::Error Decode(const Map& v, std::map<std::string, T>* out);
template <MemberMap Map, class T>
platform::error::Error Decode(const Map& v, std::optional<T>* out);

template <MemberMap Map, class T>
platform::error::Error Decode(const Map& v, std::vector<T>* out) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_array()) return ReaderError("array", v);
  std::vector<T> list;
  list.reserve(v.size());
  for (auto&& element : ElementsOf(v)) {
    T item{};
    if (!element.is_null()) {
      if (auto err = Decode(element, &item)) return err;
    }
    list.push_back(std::move(item));
  }
  *out = std::move(list);
  return {};
}

template <MemberMap Map, class T>
platform::error::Error Decode(const Map& v, std::map<std::string, T>* out) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_object()) return ReaderError("object", v);
  std::map<std::string, T> map;
  auto err = ForEachMemberSorted(v, [&](std::string_view key, const Map& value) {
    T item{};
    if (!value.is_null()) {
      if (auto failed = Decode(value, &item)) return failed;
    }
    map.emplace_hint(map.end(), key, std::move(item));
    return platform::error::Error();
  });
  if (err) return err;
  *out = std::move(map);
  return {};
}

template <MemberMap Map, class T>
platform::error::Error Decode(const Map& v, std::optional<T>* out) {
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

template <class E, class F, class Map>
constexpr bool kElementOk = [] {
  if constexpr (Element<E>::kSupported) {
    return std::is_invocable_r_v<platform::error::Error, const F&, const Map&,
                                 std::shared_ptr<typename Element<E>::Model>*>;
  } else {
    return false;
  }
}();

// The type name that an error of a shape names, such as "[]Row": prefix and the element's name,
// built only when an error is wrapped.
template <class E>
platform::error::Error WrapShape(std::string_view propertyName, std::string_view prefix,
                                 const platform::error::Error& cause) {
  std::string typeName(prefix);
  typeName += Element<E>::Name();
  return Wrap(propertyName, typeName, cause);
}

// Decodes one member map (or null, as an empty one) with the model decoder.
template <class E, class Map, class F>
platform::error::Error DecodeElement(const Map& element, const F& unmarshaller,
                                     std::shared_ptr<typename Element<E>::Model>* fresh) {
  Ref<Map> members{};
  if (auto err = AsMemberMap(element, &members)) return err;
  return unmarshaller(Deref(members), fresh);
}

template <class E, class Map, class F>
platform::error::Error DecodeList(const Map& source, std::vector<E>* list, const F& unmarshaller,
                                  std::string_view prefix, std::string_view propertyName) {
  list->reserve(source.size());
  for (auto&& element : ElementsOf(source)) {
    std::shared_ptr<typename Element<E>::Model> fresh;
    if (auto err = DecodeElement<E>(element, unmarshaller, &fresh)) {
      return WrapShape<E>(propertyName, prefix, err);
    }
    list->push_back(Element<E>::From(std::move(fresh)));
  }
  return {};
}

// The value of the member propertyName (found) into a plain place: JSON null makes it absent; a
// failure leaves the place untouched.
template <class Map, class T>
platform::error::Error UnmarshalPrimitiveValue(const Map& value, std::string_view propertyName,
                                               std::optional<T>* result) {
  if (value.is_null()) {
    result->reset();
    return {};
  }
  T decoded{};
  if (auto err = Decode(value, &decoded)) {
    return platform::error::Error(
        fmt::format("error unmarshalling property '{}': {}", propertyName, err.Message()));
  }
  *result = std::move(decoded);
  return {};
}

// UnmarshalPrimitive over either form of member map.
template <class Map, class T>
platform::error::Error UnmarshalPrimitiveIn(const Map& rawInput, std::string_view propertyName,
                                            std::optional<T>* result) {
  if (propertyName.empty()) {
    return platform::error::Error("the 'propertyName' parameter is required");
  }
  if (!rawInput.is_object()) return {};
  auto member = Member(rawInput, propertyName);
  if (IsNone(member)) return {};
  return UnmarshalPrimitiveValue(Deref(member), propertyName, result);
}

}  // namespace unmarshal_detail

// Decodes the member propertyName of rawInput into a plain place. An absent member leaves the
// place untouched; JSON null makes it absent. Errors: "the 'propertyName' parameter is required",
// "error unmarshalling property '%s': %s".
template <class T>
platform::error::Error UnmarshalPrimitive(const platform::json::Json& rawInput,
                                          std::string_view propertyName, std::optional<T>* result) {
  return unmarshal_detail::UnmarshalPrimitiveIn(rawInput, propertyName, result);
}
template <class T>
platform::error::Error UnmarshalPrimitive(const platform::json::Node& rawInput,
                                          std::string_view propertyName, std::optional<T>* result) {
  return unmarshal_detail::UnmarshalPrimitiveIn(rawInput, propertyName, result);
}

// One model (or a union value): the decoder is called once with the object source.
template <class M, MemberMap Map, class F>
requires std::is_invocable_r_v < platform::error::Error, const F&, const Map&, std::shared_ptr<M>
* > platform::error::Error unmarshalModelInstance(const Map& rawInput,
                                                  std::string_view propertyName,
                                                  std::shared_ptr<M>* result,
                                                  const F& unmarshaller) {
  auto src = getUnmarshalInputSourceMap(rawInput, propertyName);
  if (src.error) return unmarshal_detail::Wrap(propertyName, RecordTypeName<M>(), src.error);
  result->reset();
  if (!src.found) return {};
  if (auto err = unmarshaller(unmarshal_detail::Deref(src.source), result)) {
    return unmarshal_detail::Wrap(propertyName, RecordTypeName<M>(), err);
  }
  return {};
}

template <class E, MemberMap Map, class F>
platform::error::Error unmarshalModelSlice(const Map& rawInput, std::string_view propertyName,
                                           std::optional<std::vector<E>>* result,
                                           const F& unmarshaller) {
  auto src = getUnmarshalInputSourceSlice(rawInput, propertyName);
  if (src.error) return unmarshal_detail::WrapShape<E>(propertyName, "[]", src.error);
  if (!src.found) return {};
  result->emplace();
  return unmarshal_detail::DecodeList(unmarshal_detail::Deref(src.source), &**result, unmarshaller,
                                      "[]", propertyName);
}

template <class E, MemberMap Map, class F>
platform::error::Error unmarshalModelSliceSlice(const Map& rawInput, std::string_view propertyName,
                                                std::optional<std::vector<std::vector<E>>>* result,
                                                const F& unmarshaller) {
  constexpr std::string_view kPrefix = "[][]";
  auto src = getUnmarshalInputSourceSlice(rawInput, propertyName);
  if (src.error) return unmarshal_detail::WrapShape<E>(propertyName, kPrefix, src.error);
  if (!src.found) return {};
  result->emplace();
  auto& outer = **result;
  const Map& source = unmarshal_detail::Deref(src.source);
  outer.reserve(source.size());
  for (auto&& element : unmarshal_detail::ElementsOf(source)) {
    if (element.is_null()) {
      outer.emplace_back();
      continue;
    }
    if (!element.is_array()) {
      return unmarshal_detail::WrapShape<E>(propertyName, kPrefix,
                                            unmarshal_detail::ReaderError("array", element));
    }
    std::optional<std::vector<E>> inner;
    if (auto err = unmarshalModelSlice(element, "", &inner, unmarshaller)) {
      outer.push_back(std::move(inner).value_or(std::vector<E>{}));
      return unmarshal_detail::WrapShape<E>(propertyName, kPrefix, err);
    }
    outer.push_back(std::move(*inner));
  }
  return {};
}

template <class E, MemberMap Map, class F>
platform::error::Error unmarshalModelMap(const Map& rawInput, std::string_view propertyName,
                                         std::optional<std::map<std::string, E>>* result,
                                         const F& unmarshaller) {
  constexpr std::string_view kPrefix = "map[string]";
  auto src = getUnmarshalInputSourceMap(rawInput, propertyName);
  if (src.error) return unmarshal_detail::WrapShape<E>(propertyName, kPrefix, src.error);
  if (!src.found) return {};
  auto& map = result->emplace();
  return unmarshal_detail::ForEachMemberSorted(
      unmarshal_detail::Deref(src.source), [&](std::string_view key, const Map& value) {
        std::shared_ptr<typename unmarshal_detail::Element<E>::Model> fresh;
        if (auto err = unmarshal_detail::DecodeElement<E>(value, unmarshaller, &fresh)) {
          return unmarshal_detail::WrapShape<E>(propertyName, kPrefix, err);
        }
        map.emplace_hint(map.end(), key, unmarshal_detail::Element<E>::From(std::move(fresh)));
        return platform::error::Error();
      });
}

template <class E, MemberMap Map, class F>
platform::error::Error unmarshalModelSliceMap(
    const Map& rawInput, std::string_view propertyName,
    std::optional<std::map<std::string, std::vector<E>>>* result, const F& unmarshaller) {
  constexpr std::string_view kPrefix = "map[string][]";
  auto src = getUnmarshalInputSourceMap(rawInput, propertyName);
  if (src.error) return unmarshal_detail::WrapShape<E>(propertyName, kPrefix, src.error);
  if (!src.found) return {};
  auto& map = result->emplace();
  return unmarshal_detail::ForEachMemberSorted(
      unmarshal_detail::Deref(src.source), [&](std::string_view key, const Map& value) {
        if (value.is_null()) return platform::error::Error();
        if (!value.is_array()) {
          return unmarshal_detail::WrapShape<E>(propertyName, kPrefix,
                                                unmarshal_detail::ReaderError("array", value));
        }
        std::optional<std::vector<E>> list;
        auto err = unmarshalModelSlice(value, "", &list, unmarshaller);
        map.emplace_hint(map.end(), key, std::move(list).value_or(std::vector<E>{}));
        if (err) return unmarshal_detail::WrapShape<E>(propertyName, kPrefix, err);
        return platform::error::Error();
      });
}

namespace unmarshal_detail {

// The shape dispatch of UnmarshalModel, for a present non-null input.
template <class Place, MemberMap Map, class F>
platform::error::Error UnmarshalModelByShape(const Map& rawInput, std::string_view propertyName,
                                             Place* result, const F& unmarshaller) {
  if constexpr (IsSharedPtr<Place>::value &&
                std::is_invocable_r_v<platform::error::Error, const F&, const Map&, Place*>) {
    return unmarshalModelInstance(rawInput, propertyName, result, unmarshaller);
  } else if constexpr (IsOptional<Place>::value) {
    using V = typename Place::value_type;
    if constexpr (IsVector<V>::value) {
      using E = typename V::value_type;
      if constexpr (kElementOk<E, F, Map>) {
        return unmarshalModelSlice(rawInput, propertyName, result, unmarshaller);
      } else if constexpr (IsVector<E>::value) {
        if constexpr (kElementOk<typename E::value_type, F, Map>) {
          return unmarshalModelSliceSlice(rawInput, propertyName, result, unmarshaller);
        } else {
          return Unsupported(typeid(Place));
        }
      } else {
        return Unsupported(typeid(Place));
      }
    } else if constexpr (IsStringMap<V>::value) {
      using E = typename V::mapped_type;
      if constexpr (kElementOk<E, F, Map>) {
        return unmarshalModelMap(rawInput, propertyName, result, unmarshaller);
      } else if constexpr (IsVector<E>::value) {
        if constexpr (kElementOk<typename E::value_type, F, Map>) {
          return unmarshalModelSliceMap(rawInput, propertyName, result, unmarshaller);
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

}  // namespace unmarshal_detail

// Decodes rawInput (an empty propertyName: the whole input; else that member of it) into the
// result place by its shape, calling unmarshaller once per JSON object. Errors: "input to
// unmarshall is nil", "unsupported 'result' type: %s", and the wrapped failures
// "error unmarshalling%s %s: %s"; what was filled before a failure stays in the place.
template <class Place, class F>
platform::error::Error UnmarshalModel(const platform::json::Json* rawInput,
                                      std::string_view propertyName, Place* result,
                                      const F& unmarshaller) {
  if (isJsonNull(rawInput)) return platform::error::Error("input to unmarshall is nil");
  return unmarshal_detail::UnmarshalModelByShape(*rawInput, propertyName, result, unmarshaller);
}

template <class Place, class F>
platform::error::Error UnmarshalModel(const platform::json::Json& rawInput,
                                      std::string_view propertyName, Place* result,
                                      const F& unmarshaller) {
  return UnmarshalModel(&rawInput, propertyName, result, unmarshaller);
}

// The same over a tree node (an invalid node counts as missing).
template <class Place, class F>
platform::error::Error UnmarshalModel(const platform::json::Node& rawInput,
                                      std::string_view propertyName, Place* result,
                                      const F& unmarshaller) {
  if (isJsonNull(rawInput)) return platform::error::Error("input to unmarshall is nil");
  return unmarshal_detail::UnmarshalModelByShape(rawInput, propertyName, result, unmarshaller);
}

}  // namespace core
