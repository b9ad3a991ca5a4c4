/*
 * Keeps a completion counter and a waiter count per run in one map, guarded by one mutex. A waiter
 * registers, remembers the counter, and sleeps until a signal moves it or time runs out; leaving
 * removes its registration. The free functions forward to a single registry shared by the process.
 */
#include "core/sync/local_state/run_completion.h"

#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

std::string key_of(std::string_view run_id) { return std::string(trim_unicode_whitespace(run_id)); }

uint64_t saturating_increment(uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

}  // namespace

uint64_t RunCompletionRegistry::register_waiter(std::string_view run_id) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key_of(run_id)];
  entry.waiters = saturating_increment(entry.waiters);
  return entry.counter;
}

void RunCompletionRegistry::wait(std::string_view run_id, uint64_t seen_counter,
                                 std::chrono::milliseconds timeout) {
  const std::string key = key_of(run_id);
  // Fixed once, so wake-ups meant for other runs do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // Looks the entry up afresh each time, because the lock is given up while sleeping and the map
  // may change.
  const auto moved = [&] {
    auto it = entries_.find(key);
    return (it == entries_.end() ? 0 : it->second.counter) != seen_counter;
  };
  changed_.wait_until(lock, deadline, moved);
  // The lock is held again here, as release_locked requires.
  release_locked(key);
}

void RunCompletionRegistry::release_waiter(std::string_view run_id) {
  std::lock_guard lock(mutex_);
  release_locked(key_of(run_id));
}

void RunCompletionRegistry::release_locked(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // The last waiter takes the counter with it, so a later registration starts from 0.
  if (it->second.waiters <= 1) {
    entries_.erase(it);
  } else {
    --it->second.waiters;
  }
}

void RunCompletionRegistry::signal(std::string_view run_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key_of(run_id));
    if (it == entries_.end()) return;
    it->second.counter = saturating_increment(it->second.counter);
  }
  // All runs share this condition variable; waking just one thread could pick a waiter of another
  // run.
  changed_.notify_all();
}

size_t RunCompletionRegistry::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

RunCompletionRegistry& process_run_completion_registry() {
  static RunCompletionRegistry registry;
  return registry;
}

uint64_t register_run_completion_waiter(std::string_view run_id) {
  return process_run_completion_registry().register_waiter(run_id);
}

void wait_for_run_completion(std::string_view run_id, uint64_t seen_counter,
                             std::chrono::milliseconds timeout) {
  process_run_completion_registry().wait(run_id, seen_counter, timeout);
}

void release_run_completion_waiter(std::string_view run_id) {
  process_run_completion_registry().release_waiter(run_id);
}

void signal_run_completion(std::string_view run_id) {
  process_run_completion_registry().signal(run_id);
}

}  // namespace bq::sync::local_state
