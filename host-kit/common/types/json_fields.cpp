/*
 * Reads typed fields out of a parsed JSON object into caller-owned variables. DecodeRecord checks
 * that the value is an object, builds a FieldReader over it and hands that to the caller's fill
 * function, which asks for fields by name. The typed readers look members up through FindMember
 * and leave the output alone when the member is absent or null. Errors do not interrupt fill: they
 * collect in the reader's single error slot, which DecodeRecord returns at the end.
 */
#include "host-kit/common/types/json_fields.h"

#include <fmt/format.h>

#include <limits>

#include "platform/text/text.h"

namespace host_kit::common::types {

using platform::error::Error;
using platform::text::EqualFold;

// The result points into object, so it is valid only while object lives unchanged. The exact
// lookup must come before the scan: with both "locale" and "Locale" present, a scan alone could
// return the wrong one.
const Json* FindMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string_view KindOf(const Json& value) { return platform::json::KindName(value); }

// Keeps a reference to object, not a copy, so the object must outlive the reader.
FieldReader::FieldReader(const Json& object, std::string record)
    : object_(object), record_(std::move(record)) {}

void FieldReader::Fail(std::string_view key, const Json& value, std::string_view type) {
  // Later failures are dropped here, so callers can report each one without checking for an
  // earlier error.
  if (error_) return;
  error_ = Error(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", KindOf(value),
                             record_, key, type));
}

void FieldReader::Text(std::string_view key, std::string* out) {
  const Json* v = FindMember(object_, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) return Fail(key, *v, "string");
  *out = v->get_ref<const std::string&>();
}

void FieldReader::Bool(std::string_view key, bool* out) {
  const Json* v = FindMember(object_, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_boolean()) return Fail(key, *v, "bool");
  *out = v->get<bool>();
}

void FieldReader::Int(std::string_view key, int64_t* out) {
  const Json* v = FindMember(object_, key);
  if (v == nullptr || v->is_null()) return;
  // Unsigned storage is tested first because converting a value above the int64 maximum would
  // wrap: 18446744073709551615 would come out as -1.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(key, *v, "int64");
    }
    *out = static_cast<int64_t>(u);
    return;
  }
  if (!v->is_number_integer()) return Fail(key, *v, "int64");
  *out = v->get<int64_t>();
}

void FieldReader::Uint(std::string_view key, uint64_t* out) {
  const Json* v = FindMember(object_, key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_number_unsigned()) {
    *out = v->get<uint64_t>();
    return;
  }
  // Accepts a number held in signed storage as long as it is not negative; -3 falls through to the
  // error.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    *out = static_cast<uint64_t>(v->get<int64_t>());
    return;
  }
  Fail(key, *v, "uint");
}

void FieldReader::Duration(std::string_view key, std::chrono::nanoseconds* out) {
  // Starting from the current count means that when Int leaves n alone, on null, absence or error,
  // the write below puts the same duration back.
  int64_t n = out->count();
  Int(key, &n);
  *out = std::chrono::nanoseconds(n);
}

void FieldReader::RFC3339(std::string_view key, Time* out) {
  const Json* v = FindMember(object_, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) return Fail(key, *v, "time");
  auto parsed = Time::ParseRFC3339(v->get_ref<const std::string&>());
  if (!parsed.ok()) {
    // The parser's own error is kept as it is, so unlike Fail it names neither record nor key.
    if (!error_) error_ = parsed.error;
    return;
  }
  *out = parsed.value;
}

void FieldReader::UnixSeconds(std::string_view key, Time* out) {
  const Json* v = FindMember(object_, key);
  // Int would skip null as well, but seconds would then stay 0 and *out would become the Unix
  // epoch.
  if (v == nullptr || v->is_null()) return;
  int64_t seconds = 0;
  Int(key, &seconds);
  if (!error_) *out = Time::Unix(seconds);
}

void FieldReader::Record(std::string_view key, std::string record,
                         const std::function<void(FieldReader&)>& fill) {
  const Json* v = FindMember(object_, key);
  if (v == nullptr || v->is_null()) return;
  // Uses record before the next line moves it away.
  if (!v->is_object()) return Fail(key, *v, record);
  FieldReader nested(*v, std::move(record));
  fill(nested);
  // The nested reader has its own error slot, so its first error is carried up here unless this
  // reader already holds one.
  if (nested.error() && !error_) error_ = nested.error();
}

Error DecodeRecord(const Json& value, const std::string& record,
                   const std::function<void(FieldReader&)>& fill) {
  // Null counts as success, and fill is not run.
  if (value.is_null()) return Error();
  if (!value.is_object()) {
    return Error(
        fmt::format("json: cannot unmarshal {} into value of type {}", KindOf(value), record));
  }
  FieldReader reader(value, record);
  fill(reader);
  return reader.error();
}

Error DecodeRecord(std::string_view bytes, const std::string& record,
                   const std::function<void(FieldReader&)>& fill) {
  auto parsed = platform::json::Parse(bytes);
  if (!parsed.ok()) return parsed.error;
  return DecodeRecord(parsed.value, record, fill);
}

}  // namespace host_kit::common::types
