/*
 * Tests rounding to seconds, the hand-moved clock, the system clock and the holder. Fixed times
 * give exact results, while checks on real time use bounds, as it moves between calls. The last
 * test swaps clocks under running readers, which also gives a race detector something to observe.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform::clock {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, UnixSecondsRoundDown) {
  struct Row {
    std::chrono::system_clock::duration since_epoch;
    int64_t want;
  };
  // 1999 ms is still within second 1, and -1 ms lies in the second that starts at -1.
  const Row rows[] = {{0s, 0}, {1700000000s, 1700000000}, {1999ms, 1}, {-1ms, -1}, {-1s, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    FakeClock clock(TimePoint(row.since_epoch));
    EXPECT_EQ(UnixSeconds(clock), row.want);
  }
}

TEST(ClockTest, FakeClockStandsStillUntilMoved) {
  auto clock = FakeClock::AtUnixSeconds(1000);
  EXPECT_EQ(UnixSeconds(*clock), 1000);
  EXPECT_EQ(clock->Now(), clock->Now());
  clock->Advance(90s);
  EXPECT_EQ(UnixSeconds(*clock), 1090);
  clock->SetUnixSeconds(5);
  EXPECT_EQ(UnixSeconds(*clock), 5);
  clock->Set(TimePoint(7500ms));
  EXPECT_EQ(clock->Now().time_since_epoch(), 7500ms);
}

TEST(ClockTest, SystemClockFollowsTheWallClock) {
  auto before = std::chrono::system_clock::now();
  auto now = System()->Now();
  auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_EQ(System(), System());
}

TEST(ClockHolderTest, DefaultsToTheSystemClockAndTakesAReplacement) {
  ClockHolder holder;
  auto wall = std::chrono::system_clock::now();
  // The slack allows for time passing between the two readings.
  EXPECT_LE(std::chrono::abs(holder.Now() - wall), 60s);
  auto fake = FakeClock::AtUnixSeconds(42);
  holder.Set(fake);
  EXPECT_EQ(holder.UnixSeconds(), 42);
  fake->Advance(1s);
  // The holder shares the fake rather than a snapshot of it, so moving it shows here.
  EXPECT_EQ(holder.UnixSeconds(), 43);
  auto other = FakeClock::AtUnixSeconds(7);
  EXPECT_EQ(holder.Exchange(other), fake);
  EXPECT_EQ(holder.UnixSeconds(), 7);
  EXPECT_EQ(holder.Exchange(nullptr), other);
  // The empty state comes back as null, not as the system clock.
  EXPECT_EQ(holder.Exchange(nullptr), nullptr);
  holder.Set(nullptr);
  EXPECT_LE(std::chrono::abs(holder.Now() - wall), 60s);
}

TEST(ClockHolderTest, ReplacedWhileOtherThreadsRead) {
  ClockHolder holder;
  auto a = FakeClock::AtUnixSeconds(1);
  auto b = FakeClock::AtUnixSeconds(2);
  std::atomic<bool> stop{false};
  std::atomic<bool> odd{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        int64_t s = holder.UnixSeconds();
        // Until the first Set, readers see the system clock, whose seconds far exceed 1000000;
        // another small value would be wrong.
        if (s != 1 && s != 2 && s < 1000000) odd = true;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) holder.Set(i % 2 ? a : b);
  // Must precede the joins, or the readers would loop forever.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(odd);
}

}  // namespace
}  // namespace platform::clock
