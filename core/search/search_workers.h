// Threads kept with the index that share out the work of one search: its
// lanes run at once on the calling thread and on idle helper threads, so a
// search pays for no thread start.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bq::search {

class SearchWorkers {
 public:
  // Up to `helpers` threads beside the calling one, started when first
  // needed and joined when the pool is destroyed.
  explicit SearchWorkers(size_t helpers);
  ~SearchWorkers();
  SearchWorkers(const SearchWorkers&) = delete;
  SearchWorkers& operator=(const SearchWorkers&) = delete;

  // Runs lane(0) .. lane(lanes - 1), each exactly once and each on one
  // thread, and returns once all have ended. Lanes that no helper takes up
  // run on the calling thread, so several searches may share the pool. An
  // exception of a lane is rethrown here once every lane has ended.
  // kSpin keeps the caller, and afterwards one idle helper, looking for a
  // short while before they sleep, which a search's runs of lanes, coming
  // microseconds apart, gain from; kBlock, for work whose lanes run long
  // and come seldom (the documents of an index write), sleeps at once and
  // spends no processor time looking.
  enum class Wait { kSpin, kBlock };
  void run(size_t lanes, const std::function<void(size_t)>& lane, Wait wait = Wait::kSpin);

  struct Job;
  // Offers lane(0) .. lane(lanes - 1) to idle helpers and returns at once;
  // the caller waits for what it needs by other means. `lane` is kept until
  // the last lane taken has ended, which may be after the caller has moved
  // on: it must own, or share, all that it reads and writes.
  std::shared_ptr<Job> post(size_t lanes, std::function<void(size_t)> lane);
  // The lanes of a posted job that no helper has taken are never run.
  void withdraw(const std::shared_ptr<Job>& job);

 private:
  void start_helpers();
  void serve();
  // Queues `job` and wakes up to `helpers` helpers that sleep.
  void queue(const std::shared_ptr<Job>& job, size_t helpers);
  // With mutex_ held: the next lane of the job, or false when all are taken.
  bool claim(Job& job, size_t& lane);
  void finish(Job& job, size_t lane);

  // Until `until` says so or a short while has passed; false when it never
  // did. Lets a thread see work or an end that comes within microseconds
  // without sleeping and being woken, which takes tens of them.
  // A helper waiting for work yields its core between looks, so that on a
  // busy machine the core goes to a thread with work, often another lane of
  // the same search; a caller waiting for its lanes pauses instead. Only one
  // idle helper looks at a time.
  // With `lost_core`, a yield after which the thread had waited a while
  // for its core, another thread having run on it meanwhile, ends the
  // looking at once and sets *lost_core.
  enum class Turn { kYield, kPause };
  template <class Until>
  static bool spin(const Until& until, Turn turn, bool* lost_core = nullptr);

  const size_t wanted_helpers_;
  std::mutex mutex_;
  // Moved on under mutex_ whenever work is queued or the pool stops; idle
  // helpers sleep on it as a futex word. Not a condition variable: glibc's
  // broadcast waits until the helpers its previous broadcast woke have run,
  // which on a busy machine keeps the searching thread off its core for
  // another process's time slice, several times a search.
  std::atomic<uint32_t> wake_{0};
  // Helpers asleep on wake_, counted under mutex_: a run with none asleep
  // makes no call to wake them.
  size_t sleeping_ = 0;
  std::deque<std::shared_ptr<Job>> jobs_;
  // The size of jobs_, and stopping_, read without the lock by spinning
  // helpers; both are written under it.
  std::atomic<size_t> queued_{0};
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  // Whether an idle helper is looking for work (see serve).
  std::atomic<bool> looking_{false};
  // Until when (steady clock ticks) idle helpers sleep at once rather than
  // look: set when a looking helper lost its core at a yield, which on a
  // busy machine keeps it off the core for another process's time slice,
  // milliseconds, while work queued meanwhile wakes only sleeping helpers.
  std::atomic<int64_t> busy_until_{0};
  std::vector<std::thread> helpers_;
};

}  // namespace bq::search
