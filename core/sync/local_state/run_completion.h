// Lets a command that joined a running pass wait until that pass ends. A
// waiter registers (and learns the run's completion counter), checks whether
// the run's result is already stored, and only then waits for the counter to
// move; the pass driver signals at the end of every pass. Entries exist only
// while someone waits, so signalling a run nobody waits for stores nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace bq::sync::local_state {

inline constexpr std::chrono::seconds kRunCompletionJoinTimeout{125};

class RunCompletionRegistry {
 public:
  // Counts one more waiter for the run and returns its completion counter
  // (0 for a run nobody waited for yet).
  uint64_t register_waiter(std::string_view run_id);
  // Returns once the run's counter differs from `seen_counter` or `timeout`
  // has passed; then removes this waiter's registration.
  void wait(std::string_view run_id, uint64_t seen_counter, std::chrono::milliseconds timeout);
  // Removes one registration without waiting.
  void release_waiter(std::string_view run_id);
  // Moves the run's counter on and wakes its waiters; nothing without one.
  void signal(std::string_view run_id);

  // Number of runs with registered waiters.
  size_t entry_count() const;

 private:
  struct Entry {
    uint64_t counter = 0;
    uint64_t waiters = 0;
  };
  void release_locked(const std::string& key);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The one registry of the process: runs on any thread or connection of this
// process signal and wait through it.
RunCompletionRegistry& process_run_completion_registry();

// The join of a running pass: registers, looks for the run's stored result
// with `load` (a callable returning Result<std::optional<T>>), and only when
// none is stored yet waits for the run to end (at most `timeout`) and looks
// once more. Registering before the first look means a run that ends in
// between still wakes the wait.
template <class Load>
auto wait_for_joined_run_result(RunCompletionRegistry& registry, std::string_view run_id,
                                Load&& load,
                                std::chrono::milliseconds timeout = kRunCompletionJoinTimeout)
    -> decltype(load()) {
  const uint64_t seen = registry.register_waiter(run_id);
  auto stored = load();
  if (!stored || *stored) {
    registry.release_waiter(run_id);
    return stored;
  }
  registry.wait(run_id, seen, timeout);
  return load();
}

uint64_t register_run_completion_waiter(std::string_view run_id);
void wait_for_run_completion(std::string_view run_id, uint64_t seen_counter,
                             std::chrono::milliseconds timeout);
void release_run_completion_waiter(std::string_view run_id);
void signal_run_completion(std::string_view run_id);

}  // namespace bq::sync::local_state
