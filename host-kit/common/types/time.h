#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace host_kit::common::types {

// A point in time with nanosecond precision and the zone offset it is shown in. The zero value
// is 0001-01-01T00:00:00Z, the time that configuration files write for "never".
class Time {
 public:
  Time() = default;

  // The instant sec seconds and nsec nanoseconds after the Unix epoch, in the local time zone.
  static Time Unix(int64_t sec, int64_t nsec = 0);
  // The same instant in UTC.
  static Time UnixUTC(int64_t sec, int64_t nsec = 0);
  static Time Now();

  // Reads an RFC 3339 text with up to nine fractional digits and "Z" or a "+hh:mm" offset.
  [[nodiscard]] static platform::error::Outcome<Time> ParseRFC3339(std::string_view text);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t OffsetSeconds() const { return offset_; }

  // The RFC 3339 text with trailing zeros of the fraction dropped: "2024-05-01T10:00:00.5+02:00",
  // "0001-01-01T00:00:00Z".
  std::string FormatRFC3339Nano() const;

  // Same instant (the zone offset does not count).
  bool Equal(const Time& other) const { return sec_ == other.sec_ && nsec_ == other.nsec_; }
  bool Before(const Time& other) const {
    return sec_ < other.sec_ || (sec_ == other.sec_ && nsec_ < other.nsec_);
  }
  // Same instant shown in the same zone.
  bool operator==(const Time& other) const = default;

  // Seconds from 0001-01-01T00:00:00Z to the Unix epoch, negated.
  static constexpr int64_t kZeroUnix = -62135596800;

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

}  // namespace host_kit::common::types
