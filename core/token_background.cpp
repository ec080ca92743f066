/*
 * Each task gets its own thread and list entry; the thread marks the entry done under mu_, and
 * Start, Wait or Stop later joins it.
 */
#include "core/token_background.h"

#include <utility>

namespace core {

using platform::context::Context;

BackgroundTasks::~BackgroundTasks() { Stop(); }

void BackgroundTasks::Start(const Context::Ptr& parent, Task task) {
  std::lock_guard<std::mutex> lock(mu_);
  // Checked under the lock Stop takes to set it, so no thread can join the list after Stop has
  // emptied it.
  if (stopped_) return;
  ReapLocked();
  Running& r = running_.emplace_back();
  r.ctx = Context::WithCancel(parent ? parent : Context::Background());
  r.done = std::make_shared<bool>(false);
  r.thread = std::thread([this, ctx = r.ctx, done = r.done, task = std::move(task)]() {
    task(ctx);
    std::lock_guard<std::mutex> lock(mu_);
    *done = true;
    finished_.notify_all();
  });
}

void BackgroundTasks::ReapLocked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (*it->done) {
      // The thread has set its flag and needs nothing more from us: joining is immediate.
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void BackgroundTasks::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  // An empty list passes at once; with two tasks, the first to finish wakes this but the wait
  // resumes.
  finished_.wait(lock, [this] {
    for (const Running& r : running_) {
      if (!*r.done) return false;
    }
    return true;
  });
  ReapLocked();
}

void BackgroundTasks::Stop() {
  std::list<Running> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    for (Running& r : running_) r.ctx->Cancel();
    taken.swap(running_);
  }
  // Joined without mu_, which each ending task must lock to set its flag; holding it here would
  // deadlock.
  for (Running& r : taken) r.thread.join();
}

}  // namespace core
