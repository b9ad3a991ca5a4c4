/*
 * Runs a callback on a watch thread unless the shutdown is reported over within the bound. Arming
 * starts that thread, which sleeps on the condition variable; disarming sets done_ under the
 * mutex, wakes it and joins it. Once disarmed, the object cannot be armed again.
 */
#include "app/shell/exit_deadline.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "core/utils/log.h"
#include "core/utils/thread_name.h"

namespace bq::app::shell {

ExitDeadline::ExitDeadline(std::chrono::milliseconds bound, std::function<void()> overrun)
    : bound_(bound), overrun_(std::move(overrun)) {
  if (!overrun_) {
    overrun_ = [] {
      log::warn("[Brindlequay][Shell] exit deadline passed; ending with work still running");
      // What was written so far (a report on standard output) is kept.
      std::fflush(nullptr);
      _exit(0);
    };
  }
}

ExitDeadline::~ExitDeadline() { disarm(); }

void ExitDeadline::arm() {
  std::lock_guard lock(mutex_);
  if (armed_ || done_) return;
  armed_ = true;
  const auto until = std::chrono::steady_clock::now() + bound_;
  thread_ = std::thread([this, until] { watch(until); });
}

void ExitDeadline::disarm() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
  // Joined without the lock, since the watch needs the mutex to return from its wait.
  if (thread_.joinable()) thread_.join();
}

bool ExitDeadline::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

void ExitDeadline::watch(std::chrono::steady_clock::time_point until) {
  name_this_thread("bq-exit-deadline");
  std::unique_lock lock(mutex_);
  if (done_cv_.wait_until(lock, until, [this] { return done_; })) return;
  // The callback runs unlocked, so armed() does not block while it works.
  lock.unlock();
  overrun_();
}

}  // namespace bq::app::shell
