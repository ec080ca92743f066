#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/context/context.h"

// The background work of the token and session authenticators.
namespace core {

// Runs tasks on threads of their own and never lets one outlive its owner: Stop (and the
// destructor) cancels the context of every running task and joins its thread. Thread-safe.
class BackgroundTasks {
 public:
  using Task = std::function<void(const platform::context::Context::Ptr& ctx)>;

  BackgroundTasks() = default;
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Starts task on a new thread with a context that ends when parent ends or Stop is called.
  // After Stop, nothing more is started.
  void Start(const platform::context::Context::Ptr& parent, Task task);

  // Waits until every task started so far has finished, without cancelling any.
  void Wait();

  // Cancels every running task and waits for all of them to end.
  void Stop();

 private:
  struct Running {
    std::thread thread;
    platform::context::Context::Ptr ctx;
    std::shared_ptr<bool> done;  // guarded by mu_
  };
  // Joins the threads of finished tasks. Called with mu_ held.
  void ReapLocked();

  std::mutex mu_;
  std::condition_variable finished_;
  std::list<Running> running_;
  bool stopped_ = false;
};

}  // namespace core
