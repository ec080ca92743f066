/*
 * Turns a JSON value into a point in time, mapping null to the epoch and leaving the integer check
 * to FieldReader.
 */
#include "host-kit/common/types/unix_time.h"

#include "host-kit/common/types/json_fields.h"

namespace host_kit::common::types {

platform::error::Outcome<UnixTime> UnixTime::FromJson(const platform::json::Json& value,
                                                      std::string_view what) {
  if (value.is_null()) return platform::error::Ok(UnixTime(types::Time::Unix(0)));
  // FieldReader works on the members of an object, so the lone value is wrapped in one under the
  // caller's name.
  Json holder = Json::object();
  holder[std::string(what)] = value;
  FieldReader reader(holder, "UnixTime");
  types::Time t;
  reader.UnixSeconds(what, &t);
  if (reader.error()) return platform::error::Fail<UnixTime>(reader.error());
  return platform::error::Ok(UnixTime(t));
}

}  // namespace host_kit::common::types
