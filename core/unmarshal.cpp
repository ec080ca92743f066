#include "core/unmarshal.h"

namespace core {

using platform::error::Error;
using platform::json::Json;

std::string propInsert(std::string_view propertyName) {
  if (propertyName.empty()) return "";
  return fmt::format(" property '{}' as", propertyName);
}

bool isJsonNull(const Json* rawMsg) { return rawMsg == nullptr || rawMsg->is_null(); }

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
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<uint64_t>());
    default:
      return value;
  }
}

std::string JsonKindName(const Json& value) {
  return "JSON " + std::string(platform::json::KindName(value));
}

namespace {
constexpr const char* kMemberMapName = "JSON object";
constexpr const char* kElementListName = "JSON array";
constexpr const char* kListMapName = "JSON object of arrays";

Error Expected(std::string_view expected, const Json& actual) {
  return Error(
      fmt::format("expected 'rawInput' to be a {} but was {}", expected, JsonKindName(actual)));
}
}  // namespace

UnmarshalInputSource getUnmarshalInputSourceMap(const Json& rawInput,
                                                std::string_view propertyName) {
  if (!rawInput.is_object()) return {nullptr, false, Expected(kMemberMapName, rawInput)};
  if (propertyName.empty()) return {&rawInput, true, {}};
  auto it = rawInput.find(propertyName);
  if (it == rawInput.end() || it->is_null()) return {nullptr, false, {}};
  if (!it->is_object()) return {nullptr, false, unmarshal_detail::ReaderError("object", *it)};
  return {&*it, true, {}};
}

UnmarshalInputSource getUnmarshalInputSourceSlice(const Json& rawInput,
                                                  std::string_view propertyName) {
  if (propertyName.empty()) {
    if (!rawInput.is_array()) return {nullptr, false, Expected(kElementListName, rawInput)};
    return {&rawInput, true, {}};
  }
  if (!rawInput.is_object()) return {nullptr, false, Expected(kMemberMapName, rawInput)};
  auto it = rawInput.find(propertyName);
  if (it == rawInput.end() || it->is_null()) return {nullptr, false, {}};
  if (!it->is_array()) return {nullptr, false, Expected(kListMapName, rawInput)};
  return {&*it, true, {}};
}

namespace unmarshal_detail {

Error Wrap(std::string_view propertyName, std::string_view typeName, const Error& cause) {
  return Error(fmt::format("error unmarshalling{} {}: {}", propInsert(propertyName), typeName,
                           cause.Message()));
}

Error ReaderError(std::string_view what, const Json& value) {
  return Error(fmt::format("json: cannot unmarshal {} into value of type {}",
                           platform::json::KindName(value), what));
}

const Json& EmptyObject() {
  static const Json empty = Json::object();
  return empty;
}

Error AsMemberMap(const Json& element, const Json** out) {
  if (element.is_null()) {
    *out = &EmptyObject();
    return {};
  }
  if (!element.is_object()) return ReaderError("object", element);
  *out = &element;
  return {};
}

Error Unsupported(const std::type_info& place) {
  return Error("unsupported 'result' type: " + DemangledTypeName(place));
}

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
  if (auto err = Take(platform::json::AsBytes(v, "value"), &raw)) return err;
  out->assign(raw.begin(), raw.end());
  return {};
}
Error Decode(const Json& v, DateTime* out) {
  if (!v.is_string()) return ReaderError("date-time", v);
  auto parsed = DateTime::Parse(v.get_ref<const std::string&>());
  if (!parsed.ok()) return parsed.error;
  *out = parsed.value;
  return {};
}
Error Decode(const Json& v, Json* out) {
  *out = ToGenericValue(v);
  return {};
}

}  // namespace unmarshal_detail

}  // namespace core
