#pragma once

#include "host-kit/common/types/time.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace host_kit::common::types {

// A point in time whose JSON form is an integer: the whole seconds since the Unix epoch.
class UnixTime {
 public:
  UnixTime() = default;
  explicit UnixTime(types::Time t) : time_(t) {}

  // Reads a JSON integer as that second in local time; null gives the epoch. Any other value is
  // an error that names what.
  [[nodiscard]] static platform::error::Outcome<UnixTime> FromJson(
      const platform::json::Json& value, std::string_view what);
  platform::json::Json ToJson() const { return time_.UnixSeconds(); }

  // The point in time.
  types::Time Time() const { return time_; }

 private:
  types::Time time_;
};

}  // namespace host_kit::common::types
