#include "platform/context/context.h"

#include <limits>

namespace platform::context {

Context::Ptr Context::Background() {
  static const Ptr background = [] {
    auto c = std::make_shared<Context>();
    c->background_ = true;
    return c;
  }();
  return background;
}

Context::Ptr Context::WithCancel(const Ptr& parent) {
  auto c = std::make_shared<Context>();
  c->parent_ = parent ? parent : Background();
  c->deadline_ = c->parent_->Deadline();
  if (!c->parent_->background_) {
    std::lock_guard<std::mutex> lock(c->parent_->mu_);
    c->parent_->children_.push_back(c);
    if (c->parent_->reason_) c->reason_ = c->parent_->reason_;
  }
  return c;
}

Context::Ptr Context::WithDeadline(const Ptr& parent, Clock::time_point deadline) {
  auto c = WithCancel(parent);
  std::lock_guard<std::mutex> lock(c->mu_);
  if (!c->deadline_ || deadline < *c->deadline_) c->deadline_ = deadline;
  return c;
}

Context::Ptr Context::WithTimeout(const Ptr& parent, Clock::duration timeout) {
  return WithDeadline(parent, After(Clock::now(), timeout));
}

Clock::time_point After(Clock::time_point start, Clock::duration d) {
  using Rep = Clock::rep;
  const Rep s = start.time_since_epoch().count();
  const Rep n = d.count();
  if (n > 0 && s > std::numeric_limits<Rep>::max() - n) return Clock::time_point::max();
  if (n < 0 && s < std::numeric_limits<Rep>::min() - n) return Clock::time_point::min();
  return start + d;
}

void Context::Cancel() { End(kCanceled); }

void Context::End(const char* why) {
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (background_ || reason_) return;
    reason_ = why;
    children.swap(children_);
  }
  cv_.notify_all();
  for (auto& w : children) {
    if (auto c = w.lock()) c->End(why);
  }
}

void Context::CheckDeadlineLocked() const {
  if (!reason_ && deadline_ && Clock::now() >= *deadline_) reason_ = kDeadlineExceeded;
}

bool Context::Done() const {
  std::lock_guard<std::mutex> lock(mu_);
  CheckDeadlineLocked();
  return reason_ != nullptr;
}

error::Error Context::Err() const {
  std::lock_guard<std::mutex> lock(mu_);
  CheckDeadlineLocked();
  return reason_ ? error::Error(reason_) : error::Error();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deadline_;
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock<std::mutex> lock(mu_);
  auto until = After(Clock::now(), d);
  if (deadline_ && *deadline_ < until) until = *deadline_;
  cv_.wait_until(lock, until, [this] { return reason_ != nullptr; });
  CheckDeadlineLocked();
  return reason_ != nullptr;
}

}  // namespace platform::context
