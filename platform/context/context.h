#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/error/error.h"

namespace platform::context {

using Clock = std::chrono::steady_clock;

// start + d, saturating at the ends of the clock's range instead of overflowing, so that a wait
// of any length (a peer may ask for 99999999999 seconds) stays a wait.
Clock::time_point After(Clock::time_point start, Clock::duration d);

// Carries cancellation and a deadline to an exchange and to the waits around it. A context ends
// when it is cancelled, when its deadline passes, or when its parent ends. Background() never ends.
// Thread-safe; shared through std::shared_ptr.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Ptr = std::shared_ptr<Context>;

  static Ptr Background();
  // A child that ends when cancel() is called or the parent ends.
  static Ptr WithCancel(const Ptr& parent);
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  static Ptr WithDeadline(const Ptr& parent, Clock::time_point deadline);
  static Ptr WithTimeout(const Ptr& parent, Clock::duration timeout);

  // Ends this context (and its children) with the error "context canceled".
  void Cancel();

  // True once the context has ended.
  bool Done() const;
  // Empty while running; "context canceled" or "context deadline exceeded" once ended.
  error::Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or the time passes. True when the context ended.
  bool WaitFor(Clock::duration d) const;

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  void End(const char* why);
  void CheckDeadlineLocked() const;

  Ptr parent_;
  std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable const char* reason_ = nullptr;
  mutable std::vector<std::weak_ptr<Context>> children_;
  bool background_ = false;
};

inline constexpr const char* kCanceled = "context canceled";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

}  // namespace platform::context
