// The program's asynchronous runtime: a multi-threaded pool for command
// tasks, a separate pool for blocking bodies (database and file work), so
// that slow bodies never starve the task workers, a small pool at a lower
// CPU priority for long background passes that nobody waits for, so that
// they yield to the window and its web views, and an I/O context with
// threads of its own for network servers. The three pools start their
// threads as work comes, up to their sizes, and end those that stay idle;
// the I/O context keeps its few. One instance is shared by the whole process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/utils/error.h"

namespace boost::asio {
class io_context;
}

namespace bq::app::runtime {

class Runtime {
 public:
  struct Options {
    size_t task_threads = 0;        // 0: one per usable core, at least 2
    size_t blocking_threads = 0;    // 0: 4 per processor, at least 4
    size_t io_threads = 0;          // 0: 2
    size_t background_threads = 0;  // 0: 2
    // How long a pool thread waits for work before it ends; 0: 30 s.
    std::chrono::milliseconds idle_timeout{0};
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use.
  static Runtime& shared();

  // Queues `task` on the task pool. Returns the task's id.
  uint64_t spawn(std::function<void()> task);
  // As spawn; the task receives its own id.
  uint64_t spawn_with_id(std::function<void(uint64_t id)> task);

  // Runs `body` on the blocking pool, then hands its outcome to `then` on the
  // task pool: the body's value, or the task-failure text when it threw (or
  // never ran because the runtime stopped).
  template <class T>
  uint64_t spawn_blocking(std::function<T()> body, std::function<void(Result<T>)> then) {
    return spawn_on(&Runtime::post_blocking, std::move(body), std::move(then));
  }
  // As spawn_blocking, on the background pool.
  template <class T>
  uint64_t spawn_background(std::function<T()> body, std::function<void(Result<T>)> then) {
    return spawn_on(&Runtime::post_background, std::move(body), std::move(then));
  }

  // Runs `body` on the blocking pool and then `done`, on the same thread, with
  // nothing or the task-failure text. When the runtime has stopped, `done`
  // runs at once (or when the queued body is dropped) with the cancelled text.
  uint64_t post_blocking(std::function<void()> body,
                         std::function<void(std::optional<std::string>)> done);
  // As post_blocking, on the background pool.
  uint64_t post_background(std::function<void()> body,
                           std::function<void(std::optional<std::string>)> done);

  // The context that network servers run their sockets, timers and
  // coroutines on. Shutdown stops it, joins its threads and destroys what is
  // still pending there, so connections and the state they hold are released
  // before the process ends; nothing may be started on it after shutdown.
  boost::asio::io_context& io_context();

  // Blocks until no task or blocking body is queued or running.
  void wait_idle();
  // Like wait_idle, for at most `timeout`; true when idle.
  bool wait_idle_for(std::chrono::milliseconds timeout);
  // Runs the stop hooks, waits for running work, drops queued work (reported
  // as cancelled) and joins the threads, the I/O context's last. Later spawns
  // are cancelled at once.
  void shutdown();
  // True once shutdown has begun.
  bool stopping() const;
  // `hook` runs once when shutdown begins, before running work is awaited, so
  // that long-running work can end at its next safe point; it runs at once
  // when shutdown has already begun.
  void add_stop_hook(std::function<void()> hook);

  // The runtime's texts for a failed task.
  static std::string panic_text(uint64_t id, const std::exception_ptr& error);
  static std::string cancelled_text(uint64_t id);

 private:
  using Poster = uint64_t (Runtime::*)(std::function<void()>,
                                       std::function<void(std::optional<std::string>)>);
  template <class T>
  uint64_t spawn_on(Poster post, std::function<T()> body, std::function<void(Result<T>)> then) {
    auto state = std::make_shared<std::optional<Result<T>>>();
    return (this->*post)(
        [body = std::move(body), state] { state->emplace(body()); },
        [this, state, then = std::move(then)](std::optional<std::string> failure) mutable {
          Result<T> outcome = failure ? Result<T>(bq::fail(*failure)) : std::move(**state);
          spawn([then = std::move(then), outcome = std::move(outcome)]() mutable {
            then(std::move(outcome));
          });
        });
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bq::app::runtime
