/*
 * Implements the system clock, the hand-set clock and a holder whose clock can be replaced while
 * other threads read it. A holder read copies the shared pointer under the mutex and asks for the
 * time after unlocking, so the copy keeps a replaced clock alive until the read ends.
 */
#include "platform/clock/clock.h"

namespace platform::clock {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

int64_t UnixSeconds(const Clock& clock) {
  // floor rounds toward the past where duration_cast would truncate: -1 ms gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

const std::shared_ptr<const Clock>& System() {
  // Built once on the first call, even with concurrent callers.
  static const std::shared_ptr<const Clock> system = std::make_shared<SystemClock>();
  return system;
}

std::shared_ptr<FakeClock> FakeClock::AtUnixSeconds(int64_t seconds) {
  auto clock = std::make_shared<FakeClock>();
  clock->SetUnixSeconds(seconds);
  return clock;
}

TimePoint FakeClock::Now() const { return TimePoint(TimePoint::duration(now_.load())); }

void FakeClock::SetUnixSeconds(int64_t seconds) {
  Set(TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(seconds))));
}

void ClockHolder::Set(std::shared_ptr<const Clock> clock) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_.swap(clock);  // the old clock is released after the lock, in clock's destructor
}

std::shared_ptr<const Clock> ClockHolder::Exchange(std::shared_ptr<const Clock> clock) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_.swap(clock);
  // After the swap the parameter holds the previous clock, or null.
  return clock;
}

std::shared_ptr<const Clock> ClockHolder::Get() const {
  std::shared_ptr<const Clock> clock;
  {
    std::lock_guard<std::mutex> lock(mu_);
    clock = clock_;
  }
  return clock ? clock : System();
}

TimePoint ClockHolder::Now() const { return Get()->Now(); }

int64_t ClockHolder::UnixSeconds() const { return clock::UnixSeconds(*Get()); }

}  // namespace platform::clock
