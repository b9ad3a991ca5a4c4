#include "core/search/search_workers.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <system_error>

#include "core/utils/thread_name.h"

namespace bq::search {

namespace {

// The lanes of one search come one run after another, microseconds apart:
// a helper looks for the next run this long before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// A yield that returns after this long gave the core to another thread,
// where one that finds nothing else to run returns within a microsecond or
// two.
constexpr auto kLostCoreTime = std::chrono::microseconds(20);
// How long idle helpers then sleep at once before they look again: long
// beside a search, short beside a busy spell of the machine.
constexpr auto kBusyTime = std::chrono::milliseconds(100);

// Sleeps while `word` holds `seen`. A raw futex rather than
// std::atomic::wait, whose waits in libstdc++ first call sched_yield over and
// over: on a busy machine a yield hands the core to another process for the
// rest of its time slice, milliseconds.
void futex_wait(std::atomic<uint32_t>& word, uint32_t seen) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word, int count) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

// The kernel's sched_attr, which glibc does not declare.
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
};

// The shortest time slice the scheduler grants a thread that asks.
constexpr uint64_t kShortSliceNs = 100'000;

// Asks the scheduler for short time slices for the calling thread, keeping
// its policy and priority. A thread that sleeps between bursts of a few
// hundred microseconds then takes a core at once when woken, where a busy
// machine's processes would otherwise keep it waiting for the rest of their
// slices, milliseconds; it gets no more of the processor than before. Once
// per thread, since a change of attributes is itself a point where the
// thread may lose its core. Kernels that do not know the request keep the
// thread as it was.
void ask_for_short_slices() {
  thread_local bool asked = false;
  if (asked) return;
  asked = true;
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = kShortSliceNs;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace

template <class Until>
bool SearchWorkers::spin(const Until& until, Turn turn, bool* lost_core) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned n = 1;; ++n) {
    if (until()) return true;
    if (turn == Turn::kYield) {
      const auto before = std::chrono::steady_clock::now();
      std::this_thread::yield();
      const auto after = std::chrono::steady_clock::now();
      if (lost_core && after - before >= kLostCoreTime) {
        *lost_core = true;
        return false;
      }
      if (after >= end) return false;
      continue;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    // The clock is read now and then, not at every turn.
    if (n % 8 == 0 && std::chrono::steady_clock::now() >= end) return false;
  }
}

struct SearchWorkers::Job {
  const std::function<void(size_t)>* lane = nullptr;
  // A posted job's lanes, which the job keeps.
  std::function<void(size_t)> owned;
  size_t lanes = 0;
  size_t next = 0;
  // Whether the helpers that ran its lanes look for the next work before
  // they sleep.
  bool spin_after = true;
  std::atomic<size_t> done{0};
  // A futex word: kRunning, kAsleep once the caller sleeps on it, kEnded
  // once every lane has ended.
  enum : uint32_t { kRunning, kAsleep, kEnded };
  std::atomic<uint32_t> ended{kRunning};
  std::vector<std::exception_ptr> failures;
};

SearchWorkers::SearchWorkers(size_t helpers) : wanted_helpers_(helpers) {}

SearchWorkers::~SearchWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.fetch_add(1, std::memory_order_release);
  }
  futex_wake(wake_, INT_MAX);
  for (std::thread& helper : helpers_) helper.join();
}

void SearchWorkers::start_helpers() {
  // With mutex_ held.
  if (started_) return;
  started_ = true;
  helpers_.reserve(wanted_helpers_);
  for (size_t i = 0; i < wanted_helpers_; ++i) {
    try {
      helpers_.emplace_back([this] {
        name_this_thread("bq-search-work");
        ask_for_short_slices();
        serve();
      });
    } catch (const std::system_error&) {
      // Fewer helpers: the calling threads run the lanes left over.
      break;
    }
  }
}

void SearchWorkers::queue(const std::shared_ptr<Job>& job, size_t helpers) {
  size_t asleep = 0;
  {
    std::lock_guard lock(mutex_);
    start_helpers();
    jobs_.push_back(job);
    queued_.store(jobs_.size(), std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    asleep = sleeping_;
  }
  // A helper looking for work takes a lane without being woken.
  if (asleep > 0) futex_wake(wake_, static_cast<int>(std::min(asleep, helpers)));
}

bool SearchWorkers::claim(Job& job, size_t& lane) {
  if (job.next >= job.lanes) return false;
  lane = job.next++;
  if (job.next == job.lanes) {
    const auto at = std::find_if(jobs_.begin(), jobs_.end(),
                                 [&](const std::shared_ptr<Job>& j) { return j.get() == &job; });
    if (at != jobs_.end()) {
      jobs_.erase(at);
      queued_.store(jobs_.size(), std::memory_order_release);
    }
  }
  return true;
}

void SearchWorkers::finish(Job& job, size_t lane) {
  try {
    (*job.lane)(lane);
  } catch (...) {
    job.failures[lane] = std::current_exception();
  }
  // The job outlives this call: a helper holds it while its lane runs, and
  // the caller waits for `done` or `ended` before it lets go.
  if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.lanes &&
      job.ended.exchange(Job::kEnded, std::memory_order_acq_rel) == Job::kAsleep)
    futex_wake(job.ended, 1);
}

void SearchWorkers::serve() {
  std::unique_lock lock(mutex_);
  // Whether the lane this helper ran last was of a job whose next work comes
  // soon.
  bool look = true;
  while (true) {
    // One idle helper at a time looks for the next run before it sleeps:
    // it starts the next lanes at once, and the others, woken, join it.
    // Every helper looking would spend a core each after every run of
    // lanes, which a busy machine has no spare of. Once a looking helper
    // has lost its core to another thread, none looks for a while: a
    // sleeping helper is woken by the next run and takes a core at once,
    // where one that yielded waits for its turn.
    if (look && jobs_.empty() && !stopping_ &&
        std::chrono::steady_clock::now().time_since_epoch().count() >=
            busy_until_.load(std::memory_order_relaxed) &&
        !looking_.exchange(true, std::memory_order_acq_rel)) {
      lock.unlock();
      bool lost_core = false;
      spin(
          [this] {
            return queued_.load(std::memory_order_acquire) > 0 ||
                   stopping_.load(std::memory_order_relaxed);
          },
          Turn::kYield, &lost_core);
      if (lost_core) {
        busy_until_.store((std::chrono::steady_clock::now() + kBusyTime).time_since_epoch().count(),
                          std::memory_order_relaxed);
      }
      looking_.store(false, std::memory_order_release);
      lock.lock();
    }
    while (!stopping_ && jobs_.empty()) {
      // Read under the lock: work queued after this moves the word on, and
      // the wait then returns at once.
      const uint32_t seen = wake_.load(std::memory_order_relaxed);
      ++sleeping_;
      lock.unlock();
      futex_wait(wake_, seen);
      lock.lock();
      --sleeping_;
    }
    if (stopping_) return;
    // Holding the job keeps it alive while its last lane runs here.
    const std::shared_ptr<Job> job = jobs_.front();
    size_t lane = 0;
    if (!claim(*job, lane)) continue;
    look = job->spin_after;
    lock.unlock();
    finish(*job, lane);
    lock.lock();
  }
}

void SearchWorkers::run(size_t lanes, const std::function<void(size_t)>& lane, Wait wait) {
  if (lanes == 0) return;
  if (lanes == 1 || wanted_helpers_ == 0) {
    for (size_t k = 0; k < lanes; ++k) lane(k);
    return;
  }
  // The calling thread is woken as the helpers are, when its last lanes
  // end, and asks for short slices too, once and for good: asked and
  // undone at each run, the change itself would cost it its core at each.
  ask_for_short_slices();
  auto job = std::make_shared<Job>();
  job->lane = &lane;
  job->lanes = lanes;
  job->spin_after = wait == Wait::kSpin;
  job->failures.resize(lanes);
  // The caller takes the first lane itself.
  queue(job, lanes - 1);
  while (true) {
    size_t k = 0;
    {
      std::lock_guard lock(mutex_);
      if (!claim(*job, k)) break;
    }
    finish(*job, k);
  }
  // The other lanes are running; most end within microseconds. The caller
  // keeps its core while it waits for them: on a busy machine a core given
  // up comes back only after another process's time slice, long after the
  // lanes have ended.
  const auto lanes_ended = [&] { return job->done.load(std::memory_order_acquire) == job->lanes; };
  if (wait == Wait::kBlock ? !lanes_ended() : !spin(lanes_ended, Turn::kPause)) {
    uint32_t running = Job::kRunning;
    if (job->ended.compare_exchange_strong(running, Job::kAsleep, std::memory_order_acq_rel)) {
      while (job->ended.load(std::memory_order_acquire) == Job::kAsleep)
        futex_wait(job->ended, Job::kAsleep);
    }
  }
  for (const std::exception_ptr& failure : job->failures)
    if (failure) std::rethrow_exception(failure);
}

std::shared_ptr<SearchWorkers::Job> SearchWorkers::post(size_t lanes,
                                                        std::function<void(size_t)> lane) {
  auto job = std::make_shared<Job>();
  job->owned = std::move(lane);
  job->lane = &job->owned;
  job->lanes = lanes;
  job->failures.resize(lanes);
  if (lanes > 0 && wanted_helpers_ > 0) queue(job, lanes);
  return job;
}

void SearchWorkers::withdraw(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(mutex_);
  const auto at = std::find(jobs_.begin(), jobs_.end(), job);
  if (at == jobs_.end()) return;
  job->next = job->lanes;
  jobs_.erase(at);
  queued_.store(jobs_.size(), std::memory_order_release);
}

}  // namespace bq::search
