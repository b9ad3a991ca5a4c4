// Bodies run on the runtime's blocking pool one at a time, in the order they
// were posted: work that must keep its order (a reader's saves of one book)
// leaves the thread that posts it without overtaking itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bq::app::runtime {

class Runtime;

class SerialQueue {
 public:
  // On `runtime`, or on the shared runtime when none is given.
  explicit SerialQueue(Runtime* runtime = nullptr);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `body`; once it has run (or failed by an exception), `done` runs
  // on the same thread with nothing or the failure text, and only then does
  // the next body start. What is queued when the runtime stops still runs,
  // in order, on the thread its shutdown waits for; a body posted after the
  // stop is dropped, `done` told at once with the cancelled text.
  void post(std::function<void()> body, std::function<void(std::optional<std::string>)> done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace bq::app::runtime
