#include "app/runtime/serial_queue.h"

#include <deque>
#include <mutex>
#include <utility>

#include "app/runtime/runtime.h"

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
    Item item;
    {
      std::lock_guard lock(mutex);
      item = std::move(items.front());
      items.pop_front();
    }
    auto self = shared_from_this();
    runtime->post_blocking(std::move(item.body),
                           [self, done = std::move(item.done)](std::optional<std::string> failure) {
                             done(std::move(failure));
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
    // A stopped runtime drops the body at once and calls back here: the
    // rest is dropped in a loop rather than by ever deeper calls.
    if (runtime->stopping()) return drop_all();
    start_front();
  }

  void drop_all() {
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
      item.done(Runtime::cancelled_text(0));
    }
  }
};

SerialQueue::SerialQueue(Runtime* runtime) : state_(std::make_shared<State>()) {
  state_->runtime = runtime ? runtime : &Runtime::shared();
}

void SerialQueue::post(std::function<void()> body,
                       std::function<void(std::optional<std::string>)> done) {
  {
    std::lock_guard lock(state_->mutex);
    state_->items.push_back({std::move(body), std::move(done)});
    if (state_->running) return;
    state_->running = true;
  }
  state_->start_front();
}

}  // namespace bq::app::runtime
