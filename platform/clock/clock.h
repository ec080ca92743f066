#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

// One injectable wall clock for the whole tree: components read the time through a Clock, the
// system clock by default, and tests hand them a FakeClock that they set and move by hand.
namespace platform::clock {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// Whole seconds since the Unix epoch at clock.Now(), rounded down.
int64_t UnixSeconds(const Clock& clock);

// The system's wall clock; one shared instance.
const std::shared_ptr<const Clock>& System();

// A clock that stands still until it is set or moved; safe to read and move from any thread.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{}) : now_(start.time_since_epoch().count()) {}
  static std::shared_ptr<FakeClock> AtUnixSeconds(int64_t seconds);

  TimePoint Now() const override;
  void Set(TimePoint t) { now_ = t.time_since_epoch().count(); }
  void SetUnixSeconds(int64_t seconds);
  void Advance(std::chrono::system_clock::duration d) { now_ += d.count(); }

 private:
  std::atomic<TimePoint::rep> now_;
};

// The clock one component reads, replaceable at any time from any thread; nullptr stands for the
// system clock.
class ClockHolder {
 public:
  void Set(std::shared_ptr<const Clock> clock);
  // Sets clock and gives the one held before (nullptr for the system clock).
  std::shared_ptr<const Clock> Exchange(std::shared_ptr<const Clock> clock);
  TimePoint Now() const;
  int64_t UnixSeconds() const;

 private:
  std::shared_ptr<const Clock> Get() const;

  // A plain lock rather than std::atomic<std::shared_ptr>: libstdc++ 12 releases that one's lock
  // bit with a relaxed store, which orders a load before the next store on x86 only by accident
  // and is reported as a race by ThreadSanitizer.
  mutable std::mutex mu_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace platform::clock
