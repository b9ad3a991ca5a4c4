#include "core/search/search_workers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "core/utils/thread_name.h"

namespace bq::search {

namespace {

// The lanes of one search come one run after another, microseconds apart:
// a helper looks for the next run this long before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(50);

}  // namespace

template <class Until>
bool SearchWorkers::spin(const Until& until, Turn turn) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned n = 1;; ++n) {
    if (until()) return true;
    if (turn == Turn::kYield) {
      std::this_thread::yield();
    } else {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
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
  std::atomic<size_t> done{0};
  std::vector<std::exception_ptr> failures;
  std::condition_variable finished;
};

size_t search_cores() {
  // The cores this process may run on, which may be fewer than the machine
  // has: more lanes than those only wait for each other. Read once, since
  // hardware_concurrency reads the system's files on every call.
  static const size_t cores = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
      return static_cast<size_t>(CPU_COUNT(&allowed));
    return static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

SearchWorkers::SearchWorkers(size_t helpers) : wanted_helpers_(helpers) {}

SearchWorkers::~SearchWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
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
        serve();
      });
    } catch (const std::system_error&) {
      // Fewer helpers: the calling threads run the lanes left over.
      break;
    }
  }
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
  std::lock_guard lock(mutex_);
  if (++job.done == job.lanes) job.finished.notify_all();
}

void SearchWorkers::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    // One idle helper at a time looks for the next run before it sleeps:
    // it starts the next lanes at once, and the others, woken, join it.
    // Every helper looking would spend a core each after every run of
    // lanes, which a busy machine has no spare of.
    if (jobs_.empty() && !stopping_ && !looking_.exchange(true, std::memory_order_acq_rel)) {
      lock.unlock();
      spin(
          [this] {
            return queued_.load(std::memory_order_acquire) > 0 ||
                   stopping_.load(std::memory_order_relaxed);
          },
          Turn::kYield);
      looking_.store(false, std::memory_order_release);
      lock.lock();
    }
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    // Holding the job keeps it alive while its last lane runs here.
    const std::shared_ptr<Job> job = jobs_.front();
    size_t lane = 0;
    if (!claim(*job, lane)) continue;
    lock.unlock();
    finish(*job, lane);
    lock.lock();
  }
}

void SearchWorkers::run(size_t lanes, const std::function<void(size_t)>& lane) {
  if (lanes == 0) return;
  if (lanes == 1 || wanted_helpers_ == 0) {
    for (size_t k = 0; k < lanes; ++k) lane(k);
    return;
  }
  auto job = std::make_shared<Job>();
  job->lane = &lane;
  job->lanes = lanes;
  job->failures.resize(lanes);
  {
    std::lock_guard lock(mutex_);
    start_helpers();
    jobs_.push_back(job);
    queued_.store(jobs_.size(), std::memory_order_release);
  }
  wake_.notify_all();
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
  if (!spin([&] { return job->done.load(std::memory_order_acquire) == job->lanes; },
            Turn::kPause)) {
    std::unique_lock lock(mutex_);
    job->finished.wait(lock, [&] { return job->done == job->lanes; });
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
  if (lanes == 0 || wanted_helpers_ == 0) return job;
  {
    std::lock_guard lock(mutex_);
    start_helpers();
    jobs_.push_back(job);
    queued_.store(jobs_.size(), std::memory_order_release);
  }
  wake_.notify_all();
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
