#include "app/runtime/serial_queue.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/runtime/runtime.h"
#include "core/utils/log.h"

namespace bq::app::runtime {

struct SerialQueue::State : std::enable_shared_from_this<State> {
  struct Item {
    std::function<void()> body;
    std::function<void(std::optional<std::string>)> done;
  };

  Runtime* runtime = nullptr;
  std::mutex mutex;
  std::deque<Item> items;
  // Whether a body of the queue is on the pool (or about to be).
  bool running = false;

  // Starts the front item; called with `running` set by the caller.
  void start_front() {
    auto item = std::make_shared<Item>();
    {
      std::lock_guard lock(mutex);
      *item = std::move(items.front());
      items.pop_front();
    }
    auto ran = std::make_shared<bool>(false);
    auto self = shared_from_this();
    runtime->post_blocking(
        [item, ran] {
          *ran = true;
          item->body();
        },
        [self, item, ran](std::optional<std::string> failure) {
          // A body the stopping runtime dropped before it began was accepted
          // before the stop: it runs here, on the thread the shutdown waits
          // for, like the ones queued behind it.
          if (!*ran) return self->finish_here(std::move(*item));
          item->done(std::move(failure));
          self->finished();
        });
  }

  // The body on the pool is done: the next one starts, or the queue rests.
  void finished() {
    {
      std::lock_guard lock(mutex);
      if (items.empty()) {
        running = false;
        return;
      }
    }
    if (runtime->stopping()) return finish_rest();
    start_front();
  }

  // Runs `item` on this thread, then the rest of the queue.
  void finish_here(Item item) {
    run_here(item);
    finish_rest();
  }

  // Once the runtime stops, the pool takes no more bodies: what was queued
  // before the stop runs on this thread, in order, so that no save the
  // reader made is lost at exit.
  void finish_rest() {
    for (;;) {
      Item item;
      {
        std::lock_guard lock(mutex);
        if (items.empty()) {
          running = false;
          return;
        }
        item = std::move(items.front());
        items.pop_front();
      }
      run_here(item);
    }
  }

  static void run_here(Item& item) {
    std::optional<std::string> failure;
    try {
      item.body();
    } catch (...) {
      failure = Runtime::panic_text(0, std::current_exception());
      log::error("[Brindlequay][Runtime] {}", *failure);
    }
    item.done(std::move(failure));
  }
};

SerialQueue::SerialQueue(Runtime* runtime) : state_(std::make_shared<State>()) {
  state_->runtime = runtime ? runtime : &Runtime::shared();
}

void SerialQueue::post(std::function<void()> body,
                       std::function<void(std::optional<std::string>)> done) {
  if (state_->runtime->stopping()) return done(Runtime::cancelled_text(0));
  {
    std::lock_guard lock(state_->mutex);
    state_->items.push_back({std::move(body), std::move(done)});
    if (state_->running) return;
    state_->running = true;
  }
  state_->start_front();
}

}  // namespace bq::app::runtime
