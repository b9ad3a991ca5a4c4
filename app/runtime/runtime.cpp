#include "app/runtime/runtime.h"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/utils/log.h"
#include "core/utils/thread_name.h"
#include "core/utils/usable_cores.h"

namespace bq::app::runtime {

namespace asio = boost::asio;

namespace {

// An io_context whose pending handlers can be destroyed before the object
// itself: the suspended coroutines of the servers are dropped at shutdown,
// releasing the sockets and shared state they hold, even for the shared
// runtime that is never destroyed.
class DrainableContext : public asio::io_context {
 public:
  void destroy_pending() { shutdown(); }
};

// The lowest CPU priority a thread can have.
constexpr int kLowestPriority = 19;

// The calling thread's nice value (0 when it cannot be read).
int own_priority() {
  errno = 0;
  const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return priority == -1 && errno != 0 ? 0 : priority;
}

// The I/O context's threads: fixed, since connections and timers wait on
// them.
struct Pool {
  DrainableContext context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;

  void start(size_t count, const char* name) {
    guard.emplace(context.get_executor());
    for (size_t i = 0; i < count; ++i) {
      threads.emplace_back([this, i, name] {
        name_this_thread(name, i);
        context.run();
      });
    }
  }
  void join() {
    guard.reset();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }
};

// A pool whose threads start when work arrives and none is free, up to
// `limit`, and end once they have waited `idle_timeout` for work: most of
// the time the program waits, and a hundred parked threads cost their stacks
// and the kernel's bookkeeping for nothing. The limit stays what a fixed pool
// would have had, so bodies that wait on one another still all get a thread.
class ElasticPool {
 public:
  ElasticPool() = default;
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;
  ~ElasticPool() { join(); }

  // `nice` above 0 lowers the threads' CPU priority that far below the
  // priority of the thread that starts the pool, for good (an ordinary user
  // cannot raise it again, so a pool's threads never change it back). It is
  // counted from the program's priority, not set to a fixed value: a program
  // started under `nice` keeps its background work below its other threads,
  // where a fixed value would lift it above them.
  void start(size_t limit, const char* name, int nice, std::chrono::milliseconds idle_timeout) {
    limit_ = std::max<size_t>(1, limit);
    name_ = name;
    nice_ = nice > 0 ? std::min(kLowestPriority, own_priority() + nice) : 0;
    idle_timeout_ = idle_timeout;
  }

  void post(std::function<void()> work) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      ended.swap(ended_);
      if (queue_.size() > idle_ && alive_ < limit_ && !closing_) {
        start_thread_locked();
      } else {
        work_cv_.notify_one();
      }
    }
    for (auto& t : ended) t.join();
  }

  // Runs what is queued (and what that queues), then ends every thread.
  void join() {
    std::vector<std::thread> threads;
    {
      std::unique_lock lock(mutex_);
      closing_ = true;
      work_cv_.notify_all();
      ended_cv_.wait(lock, [&] { return alive_ == 0; });
      threads.swap(ended_);
      for (auto& [key, thread] : running_) threads.push_back(std::move(thread));
      running_.clear();
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void start_thread_locked() {
    const uint64_t key = next_key_++;
    try {
      running_.emplace(key, std::thread([this, key] { run(key); }));
      ++alive_;
    } catch (const std::system_error& e) {
      // The threads that run carry the queue on; with none, the work waits
      // for the next post.
      log::error("[Brindlequay][Runtime] no new {} thread: {}", name_, e.what());
    }
  }

  void run(uint64_t key) {
    name_this_thread(name_, key);
    if (nice_ > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_) != 0) {
      log::warn("[Brindlequay][Runtime] a {} thread keeps its priority: {}", name_,
                std::strerror(errno));
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        continue;
      }
      if (closing_) break;
      ++idle_;
      const bool woken = work_cv_.wait_for(lock, idle_timeout_,
                                           [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (!woken) break;
    }
    // The thread object moves to the ended list, joined by the next post or
    // by join: a thread is never detached.
    if (auto it = running_.find(key); it != running_.end()) {
      ended_.push_back(std::move(it->second));
      running_.erase(it);
    }
    if (--alive_ == 0) ended_cv_.notify_all();
  }

  size_t limit_ = 1;
  const char* name_ = "";
  int nice_ = 0;
  std::chrono::milliseconds idle_timeout_{0};
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable ended_cv_;
  std::deque<std::function<void()>> queue_;
  std::unordered_map<uint64_t, std::thread> running_;
  std::vector<std::thread> ended_;
  size_t alive_ = 0;
  size_t idle_ = 0;
  uint64_t next_key_ = 0;
  bool closing_ = false;
};

}  // namespace

// The background pool's niceness: it gets a tenth of a busy processor
// beside work at the normal priority.
constexpr int kBackgroundNice = 10;

// How long a pool thread waits for work before it ends.
constexpr std::chrono::milliseconds kIdleThreadTimeout{30000};
// Once no work has run for this long, the heap's free pages go back to the
// system, at most once per kTrimInterval: glibc keeps what its arenas once
// held, and an import or an index pass frees tens of megabytes that would
// otherwise stay with the process for good. The interval is short enough
// that what the start-up's later steps free (the reader's opening, the
// index closed after the start-up pass) goes too, before the program sits
// waiting for its reader.
constexpr std::chrono::milliseconds kTrimQuiet{2000};
constexpr std::chrono::milliseconds kTrimInterval{5000};

struct Runtime::Impl {
  ElasticPool tasks;
  ElasticPool blocking;
  ElasticPool background;
  // Declared after the pools: what its pending coroutines hold is released
  // while the pools above still exist.
  Pool io;
  // On the I/O context, so declared after it.
  std::mutex trim_mutex;
  std::optional<asio::steady_timer> trim_timer;
  bool trim_armed = false;
  std::chrono::steady_clock::time_point quiet_since;
  std::chrono::steady_clock::time_point last_trim;
  std::atomic<uint64_t> next_id{1};
  std::atomic<bool> stopping{false};
  std::mutex idle_mutex;
  std::condition_variable idle_cv;
  size_t outstanding = 0;
  std::once_flag shutdown_once;
  std::mutex hooks_mutex;
  std::vector<std::function<void()>> stop_hooks;

  void begin() {
    std::lock_guard lock(idle_mutex);
    ++outstanding;
  }
  void end() {
    bool idle = false;
    {
      std::lock_guard lock(idle_mutex);
      if (--outstanding == 0) {
        idle_cv.notify_all();
        idle = true;
      }
    }
    if (idle) quiet_began();
  }
  bool busy() {
    std::lock_guard lock(idle_mutex);
    return outstanding > 0;
  }
  void quiet_began();
  void on_trim_timer();
  uint64_t post_to(ElasticPool& pool, std::function<void()> body,
                   std::function<void(std::optional<std::string>)> done);
};

uint64_t Runtime::Impl::post_to(ElasticPool& pool, std::function<void()> body,
                                std::function<void(std::optional<std::string>)> done) {
  const uint64_t id = next_id++;
  if (stopping) {
    done(cancelled_text(id));
    return id;
  }
  begin();
  pool.post([this, id, body = std::move(body), done = std::move(done)] {
    std::optional<std::string> failure;
    if (stopping) {
      failure = cancelled_text(id);
    } else {
      try {
        body();
      } catch (...) {
        failure = panic_text(id, std::current_exception());
        log::error("[Brindlequay][Runtime] {}", *failure);
      }
    }
    done(std::move(failure));
    end();
  });
  return id;
}

void Runtime::Impl::quiet_began() {
  std::lock_guard lock(trim_mutex);
  if (stopping) return;
  quiet_since = std::chrono::steady_clock::now();
  if (trim_armed) return;
  if (!trim_timer) trim_timer.emplace(io.context);
  trim_armed = true;
  trim_timer->expires_at(std::max(quiet_since + kTrimQuiet, last_trim + kTrimInterval));
  trim_timer->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) on_trim_timer();
  });
}

void Runtime::Impl::on_trim_timer() {
  {
    std::lock_guard lock(trim_mutex);
    trim_armed = false;
    // Work that runs now ends with another quiet start, which arms again.
    if (stopping || busy()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto due = std::max(quiet_since + kTrimQuiet, last_trim + kTrimInterval);
    if (now < due) {
      trim_armed = true;
      trim_timer->expires_at(due);
      trim_timer->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) on_trim_timer();
      });
      return;
    }
    last_trim = now;
  }
  malloc_trim(0);
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  // Tasks compute: one thread per core the process may run on (fewer than
  // the machine has under taskset or a container's cpuset, where more only
  // wait for each other). Blocking work mostly waits on files and the
  // network, so its bound stays with the machine's processors.
  size_t task_threads =
      options.task_threads ? options.task_threads : std::max<size_t>(2, usable_cores());
  const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  size_t blocking_threads =
      options.blocking_threads ? options.blocking_threads : std::max<size_t>(4, cpus * 4);
  const std::chrono::milliseconds idle =
      options.idle_timeout.count() > 0 ? options.idle_timeout : kIdleThreadTimeout;
  impl_->tasks.start(task_threads, "bq-task", 0, idle);
  impl_->blocking.start(blocking_threads, "bq-blocking", 0, idle);
  impl_->background.start(options.background_threads ? options.background_threads : 2,
                          "bq-background", kBackgroundNice, idle);
  impl_->io.start(options.io_threads ? options.io_threads : 2, "bq-io");
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::shared() {
  // Never destroyed: static destructors run after the program has shut it
  // down, and a spawn after that is only cancelled.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

uint64_t Runtime::spawn(std::function<void()> task) {
  return spawn_with_id([task = std::move(task)](uint64_t) { task(); });
}

uint64_t Runtime::spawn_with_id(std::function<void(uint64_t id)> task) {
  const uint64_t id = impl_->next_id++;
  if (impl_->stopping) return id;
  impl_->begin();
  impl_->tasks.post([this, id, task = std::move(task)] {
    if (!impl_->stopping) {
      try {
        task(id);
      } catch (...) {
        log::error("[Brindlequay][Runtime] {}", panic_text(id, std::current_exception()));
      }
    }
    impl_->end();
  });
  return id;
}

uint64_t Runtime::post_blocking(std::function<void()> body,
                                std::function<void(std::optional<std::string>)> done) {
  return impl_->post_to(impl_->blocking, std::move(body), std::move(done));
}

uint64_t Runtime::post_background(std::function<void()> body,
                                  std::function<void(std::optional<std::string>)> done) {
  return impl_->post_to(impl_->background, std::move(body), std::move(done));
}

void Runtime::wait_idle() {
  std::unique_lock lock(impl_->idle_mutex);
  impl_->idle_cv.wait(lock, [&] { return impl_->outstanding == 0; });
}

bool Runtime::wait_idle_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->idle_mutex);
  return impl_->idle_cv.wait_for(lock, timeout, [&] { return impl_->outstanding == 0; });
}

void Runtime::shutdown() {
  std::call_once(impl_->shutdown_once, [&] {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(impl_->hooks_mutex);
      impl_->stopping = true;
      hooks.swap(impl_->stop_hooks);
    }
    for (auto& hook : hooks) hook();
    impl_->background.join();
    impl_->blocking.join();
    impl_->tasks.join();
    // Connections never end on their own: the context is stopped rather than
    // drained, after the pools whose completions resume its coroutines.
    impl_->io.context.stop();
    impl_->io.join();
    impl_->io.context.destroy_pending();
  });
}

bool Runtime::stopping() const { return impl_->stopping; }

asio::io_context& Runtime::io_context() { return impl_->io.context; }

void Runtime::add_stop_hook(std::function<void()> hook) {
  {
    std::lock_guard lock(impl_->hooks_mutex);
    if (!impl_->stopping) {
      impl_->stop_hooks.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

std::string Runtime::panic_text(uint64_t id, const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message \"{}\"", id, e.what());
  } catch (const std::string& message) {
    return fmt::format("task {} panicked with message \"{}\"", id, message);
  } catch (const char* message) {
    return fmt::format("task {} panicked with message \"{}\"", id, message);
  } catch (...) {
  }
  return fmt::format("task {} panicked", id);
}

std::string Runtime::cancelled_text(uint64_t id) {
  return fmt::format("task {} was cancelled", id);
}

}  // namespace bq::app::runtime
