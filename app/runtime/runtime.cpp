#include "app/runtime/runtime.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/utils/log.h"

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

struct Pool {
  DrainableContext context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;

  // `nice` above 0 lowers the threads' CPU priority for good (an ordinary
  // user cannot raise it again, so a pool's threads never change it back).
  void start(size_t count, const char* name, int nice = 0) {
    guard.emplace(context.get_executor());
    for (size_t i = 0; i < count; ++i) {
      threads.emplace_back([this, i, name, nice] {
        // Thread names are at most 15 bytes.
        std::string label = fmt::format("{}-{}", name, i);
        label.resize(std::min<size_t>(label.size(), 15));
        pthread_setname_np(pthread_self(), label.c_str());
        if (nice > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0) {
          log::warn("[Brindlequay][Runtime] {} keeps its priority: {}", label,
                    std::strerror(errno));
        }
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

}  // namespace

// The background pool's niceness: it gets a tenth of a busy processor
// beside work at the normal priority.
constexpr int kBackgroundNice = 10;

struct Runtime::Impl {
  Pool tasks;
  Pool blocking;
  Pool background;
  // Declared last: what its pending coroutines hold is released while the
  // pools above still exist.
  Pool io;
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
    std::lock_guard lock(idle_mutex);
    if (--outstanding == 0) idle_cv.notify_all();
  }
  uint64_t post_to(Pool& pool, std::function<void()> body,
                   std::function<void(std::optional<std::string>)> done);
};

uint64_t Runtime::Impl::post_to(Pool& pool, std::function<void()> body,
                                std::function<void(std::optional<std::string>)> done) {
  const uint64_t id = next_id++;
  if (stopping) {
    done(cancelled_text(id));
    return id;
  }
  begin();
  asio::post(pool.context, [this, id, body = std::move(body), done = std::move(done)] {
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

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  size_t task_threads = options.task_threads ? options.task_threads : std::max<size_t>(2, cpus);
  size_t blocking_threads =
      options.blocking_threads ? options.blocking_threads : std::max<size_t>(4, cpus * 4);
  impl_->tasks.start(task_threads, "bq-task");
  impl_->blocking.start(blocking_threads, "bq-blocking");
  impl_->background.start(options.background_threads ? options.background_threads : 2,
                          "bq-background", kBackgroundNice);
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
  asio::post(impl_->tasks.context, [this, id, task = std::move(task)] {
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
