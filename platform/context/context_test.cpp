#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform::context {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  auto bg = Context::Background();
  bg->Cancel();
  EXPECT_FALSE(bg->Done());
  EXPECT_TRUE(bg->Err().ok());
  EXPECT_FALSE(bg->Deadline().has_value());
}

TEST(ContextTest, CancelEndsChildrenButNotParent) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  auto grandchild = Context::WithTimeout(child, 1h);
  child->Cancel();
  EXPECT_FALSE(parent->Done());
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_EQ(grandchild->Err().Message(), "context canceled");
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto parent = Context::WithCancel(nullptr);
  parent->Cancel();
  EXPECT_TRUE(Context::WithCancel(parent)->Done());
}

TEST(ContextTest, DeadlinePassesAndTakesTheEarlierOne) {
  auto ctx = Context::WithTimeout(Context::Background(), 0ms);
  EXPECT_TRUE(ctx->Done());
  EXPECT_EQ(ctx->Err().Message(), "context deadline exceeded");

  auto soon = Context::WithTimeout(Context::Background(), 1min);
  auto later = Context::WithTimeout(soon, 1h);
  EXPECT_EQ(later->Deadline(), soon->Deadline());
}

TEST(ContextTest, WaitForWakesOnCancel) {
  auto ctx = Context::WithCancel(Context::Background());
  std::thread t([ctx] { ctx->Cancel(); });
  EXPECT_TRUE(ctx->WaitFor(1h));
  t.join();
  EXPECT_FALSE(Context::WithCancel(nullptr)->WaitFor(1ms));
}

TEST(ContextTest, AfterSaturatesAtTheEndsOfTheClock) {
  const auto now = Clock::now();
  const auto max = Clock::duration::max();
  EXPECT_EQ(After(now, max), Clock::time_point::max());
  EXPECT_EQ(After(Clock::time_point::max(), 1ns), Clock::time_point::max());
  EXPECT_EQ(After(Clock::time_point::min(), -1ns), Clock::time_point::min());
  EXPECT_EQ(After(now, 5s), now + 5s);
  EXPECT_EQ(After(now, -5s), now - 5s);
}

TEST(ContextTest, AnEndlessWaitOrTimeoutStaysAWait) {
  // A wait and a timeout as long as the clock allows: neither may end at once by overflowing.
  auto endless = Context::WithTimeout(Context::Background(), Clock::duration::max());
  EXPECT_FALSE(endless->Done());
  EXPECT_EQ(endless->Deadline(), Clock::time_point::max());

  auto ctx = Context::WithCancel(Context::Background());
  std::atomic<bool> woke{false};
  std::thread t([&] {
    EXPECT_TRUE(ctx->WaitFor(Clock::duration::max()));
    woke = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(woke.load()) << "the wait ended before it was cancelled";
  ctx->Cancel();
  t.join();
  EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace platform::context
