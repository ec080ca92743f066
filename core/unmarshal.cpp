/*
 * Finds the object or array to decode inside a JSON value, turns single values into plain C++ ones
 * and words the errors. The header's shape templates ask a source lookup for the member, then pass
 * it, or its elements by way of AsMemberMap, to a model decoder. Lookups, readers and errors come
 * in a nlohmann and a tree node form that must agree, so a change to one overload needs the same
 * change in its twin. Failures travel back as Error values; a default Error means success.
 */
#include "core/unmarshal.h"

#include <cstdlib>

namespace core {

using platform::error::Error;
using platform::json::Json;
using platform::json::Node;

// Wrap puts this text directly after "unmarshalling", so it brings its own leading space and an
// empty name leaves no gap.
std::string propInsert(std::string_view propertyName) {
  if (propertyName.empty()) return "";
  return fmt::format(" property '{}' as", propertyName);
}

bool isJsonNull(const Json* rawMsg) { return rawMsg == nullptr || rawMsg->is_null(); }
// Validity is tested first, so is_null is not asked of an invalid node.
bool isJsonNull(const Node& rawMsg) { return !rawMsg.valid() || rawMsg.is_null(); }

Json ToGenericValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        out[it.key()] = ToGenericValue(it.value());
      }
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& element : value) out.push_back(ToGenericValue(element));
      return out;
    }
    // Integers beyond 2^53 may round on the way to a double: 9007199254740993 becomes
    // 9007199254740992.
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<uint64_t>());
    default:
      return value;
  }
}

Json ToGenericValue(const Node& value) {
  if (value.is_object()) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    for (const auto& member : value.members()) {
      // Should a key come up twice, the later value replaces the earlier one.
      members.insert_or_assign(std::string(member.key), ToGenericValue(member.value));
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(value.size());
    for (Node element : value.elements()) elements.push_back(ToGenericValue(element));
    return out;
  }
  if (value.is_string()) return Json(Json::string_t(value.get_string()));
  if (value.is_number()) return value.get_double();
  if (value.is_boolean()) return value.get_bool();
  // JSON null ends here, as does a node that answers to none of the kinds above.
  return nullptr;
}

std::string JsonKindName(const Json& value) {
  return "JSON " + std::string(platform::json::KindName(value));
}
std::string JsonKindName(const Node& value) {
  return "JSON " + std::string(platform::json::KindName(value));
}

namespace {
constexpr const char* kMemberMapName = "JSON object";
constexpr const char* kElementListName = "JSON array";
constexpr const char* kListMapName = "JSON object of arrays";

template <class Map>
Error Expected(std::string_view expected, const Map& actual) {
  return Error(
      fmt::format("expected 'rawInput' to be a {} but was {}", expected, JsonKindName(actual)));
}

// Three outcomes: an error; found false without an error, for an absent or null member; or found
// with a reference into rawInput. Nothing is copied, so rawInput must outlive the result.
template <class Map>
BasicUnmarshalInputSource<Map> SourceMap(const Map& rawInput, std::string_view propertyName) {
  using unmarshal_detail::Deref;
  using unmarshal_detail::RefOf;
  if (!rawInput.is_object()) return {{}, false, Expected(kMemberMapName, rawInput)};
  if (propertyName.empty()) return {RefOf(rawInput), true, {}};
  auto member = unmarshal_detail::Member(rawInput, propertyName);
  // IsNone has to come first: for nlohmann values the reference is a pointer, and Deref would
  // follow a null one.
  if (unmarshal_detail::IsNone(member) || Deref(member).is_null()) return {{}, false, {}};
  if (!Deref(member).is_object()) {
    return {{}, false, unmarshal_detail::ReaderError("object", Deref(member))};
  }
  return {member, true, {}};
}

// The name decides what rawInput must be: with an empty name it is the array itself, otherwise the
// object that holds the array. unmarshalModelSliceSlice and unmarshalModelSliceMap use the empty
// name for their inner lists.
template <class Map>
BasicUnmarshalInputSource<Map> SourceSlice(const Map& rawInput, std::string_view propertyName) {
  using unmarshal_detail::Deref;
  using unmarshal_detail::RefOf;
  if (propertyName.empty()) {
    if (!rawInput.is_array()) return {{}, false, Expected(kElementListName, rawInput)};
    return {RefOf(rawInput), true, {}};
  }
  if (!rawInput.is_object()) return {{}, false, Expected(kMemberMapName, rawInput)};
  auto member = unmarshal_detail::Member(rawInput, propertyName);
  if (unmarshal_detail::IsNone(member) || Deref(member).is_null()) return {{}, false, {}};
  if (!Deref(member).is_array()) return {{}, false, Expected(kListMapName, rawInput)};
  return {member, true, {}};
}
}  // namespace

UnmarshalInputSource getUnmarshalInputSourceMap(const Json& rawInput,
                                                std::string_view propertyName) {
  return SourceMap(rawInput, propertyName);
}
UnmarshalInputSource getUnmarshalInputSourceSlice(const Json& rawInput,
                                                  std::string_view propertyName) {
  return SourceSlice(rawInput, propertyName);
}
BasicUnmarshalInputSource<Node> getUnmarshalInputSourceMap(const Node& rawInput,
                                                           std::string_view propertyName) {
  return SourceMap(rawInput, propertyName);
}
BasicUnmarshalInputSource<Node> getUnmarshalInputSourceSlice(const Node& rawInput,
                                                             std::string_view propertyName) {
  return SourceSlice(rawInput, propertyName);
}

namespace unmarshal_detail {

// Wrapping nests. A failure in an inner list of 'rows' reads "error unmarshalling property 'rows'
// as [][]Row: error unmarshalling []Row: ...", as the inner call has no property name.
Error Wrap(std::string_view propertyName, std::string_view typeName, const Error& cause) {
  return Error(fmt::format("error unmarshalling{} {}: {}", propInsert(propertyName), typeName,
                           cause.Message()));
}

Error ReaderError(std::string_view what, const Json& value) {
  return Error(fmt::format("json: cannot unmarshal {} into value of type {}",
                           platform::json::KindName(value), what));
}

Error ReaderError(std::string_view what, const Node& value) {
  return Error(fmt::format("json: cannot unmarshal {} into value of type {}",
                           platform::json::KindName(value), what));
}

// A function-local static, because AsMemberMap hands out its address and the pointer must stay
// valid after the call.
const Json& EmptyObject() {
  static const Json empty = Json::object();
  return empty;
}

namespace {
// The root of a tree holding {}: what a null element decodes as.
Node EmptyObjectNode() {
  // Static for the same reason as EmptyObject: the tree has to outlive the nodes handed out from
  // it.
  static const platform::json::Tree empty = [] {
    auto parsed = platform::json::ParseTree("{}");
    // The reader failing on "{}" is a programming fault.
    if (!parsed.ok()) std::abort();
    return std::move(parsed.value);
  }();
  return empty.root();
}
}  // namespace

// Null is not skipped: the list [null] still calls the model decoder once, with {}, and so yields
// one element. For an object, *out points into element, which the caller must keep alive.
Error AsMemberMap(const Json& element, const Json** out) {
  if (element.is_null()) {
    *out = &EmptyObject();
    return {};
  }
  if (!element.is_object()) return ReaderError("object", element);
  *out = &element;
  return {};
}

Error AsMemberMap(const Node& element, Node* out) {
  if (element.is_null()) {
    *out = EmptyObjectNode();
    return {};
  }
  if (!element.is_object()) return ReaderError("object", element);
  *out = element;
  return {};
}

// UnmarshalModelByShape picks its branch at compile time, but a place that fits no shape still
// compiles and gets this error when the call runs.
Error Unsupported(const std::type_info& place) {
  return Error("unsupported 'result' type: " + DemangledTypeName(place));
}

// An empty optional is no error and leaves *out as it was; the header's templates pass in a fresh
// T{}, so that is what they then store.
template <class T>
static Error Take(platform::error::Outcome<std::optional<T>> read, T* out) {
  if (!read.ok()) return read.error;
  if (read.value) *out = std::move(*read.value);
  return {};
}

Error Decode(const Json& v, std::string* out) {
  return Take(platform::json::AsString(v, "value"), out);
}
Error Decode(const Json& v, int64_t* out) { return Take(platform::json::AsInt64(v, "value"), out); }
Error Decode(const Json& v, double* out) { return Take(platform::json::AsNumber(v, "value"), out); }
Error Decode(const Json& v, bool* out) { return Take(platform::json::AsBool(v, "value"), out); }
Error Decode(const Json& v, Bytes* out) {
  std::string raw;
  // AsBytes delivers a std::string, so the bytes pass through a local one. *out changes only after
  // a successful read, and an empty optional leaves it empty.
  if (auto err = Take(platform::json::AsBytes(v, "value"), &raw)) return err;
  out->assign(raw.begin(), raw.end());
  return {};
}
Error Decode(const Json& v, DateTime* out) {
  // The kind is checked first because get_ref throws when the value is not a string.
  if (!v.is_string()) return ReaderError("date-time", v);
  auto parsed = DateTime::Parse(v.get_ref<const std::string&>());
  if (!parsed.ok()) return parsed.error;
  *out = parsed.value;
  return {};
}
// The optional layer turns a null member into an absent value before this is called, while nulls
// nested in an object or array are kept.
Error Decode(const Json& v, Json* out) {
  *out = ToGenericValue(v);
  return {};
}

// From a tree node: the value on the common path; any other value goes through the nlohmann
// reader above, so that the error texts are the same.
Error Decode(const Node& v, std::string* out) {
  if (!v.is_string()) return Decode(v.ToJson(), out);
  out->assign(v.get_string());
  return {};
}
Error Decode(const Node& v, int64_t* out) {
  // Unsigned values take the slow path along with fractions and non-numbers, so that AsInt64 alone
  // decides what becomes of them.
  if (!v.is_number_integer() || v.is_number_unsigned()) return Decode(v.ToJson(), out);
  *out = v.get_int64();
  return {};
}
Error Decode(const Node& v, double* out) {
  if (!v.is_number()) return Decode(v.ToJson(), out);
  *out = v.get_double();
  return {};
}
Error Decode(const Node& v, bool* out) {
  if (!v.is_boolean()) return Decode(v.ToJson(), out);
  *out = v.get_bool();
  return {};
}
Error Decode(const Node& v, Bytes* out) {
  if (!v.is_string()) return Decode(v.ToJson(), out);
  auto decoded = platform::json::DecodeBase64(v.get_string());
  // Text that fails to decode is read again through nlohmann, whose reader words the error.
  if (!decoded.ok()) return Decode(v.ToJson(), out);
  out->assign(decoded.value.begin(), decoded.value.end());
  return {};
}
Error Decode(const Node& v, DateTime* out) {
  // No detour through ToJson here: both forms already share ReaderError and DateTime::Parse, so
  // their texts agree.
  if (!v.is_string()) return ReaderError("date-time", v);
  auto parsed = DateTime::Parse(v.get_string());
  if (!parsed.ok()) return parsed.error;
  *out = parsed.value;
  return {};
}
Error Decode(const Node& v, Json* out) {
  *out = ToGenericValue(v);
  return {};
}

}  // namespace unmarshal_detail

}  // namespace core
