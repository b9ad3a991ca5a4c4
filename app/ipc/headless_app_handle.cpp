/*
 * Queues main-thread tasks and passes on events for an application run without a display. The emit
 * calls build an EmittedEvent for record(), which hands it to the sink or, with none set, stores
 * it for take_events(). Tasks from run_on_main() run only inside pump_until() or pump_for(), on
 * the pumping thread. One mutex guards queue, sink and stored events, and is released before a
 * task or the sink runs.
 */
#include "app/ipc/headless_app_handle.h"

#include <utility>

namespace bq::app {

HeadlessAppHandle::HeadlessAppHandle(std::filesystem::path app_data_dir)
    : app_data_dir_(std::move(app_data_dir)) {}

void HeadlessAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  record({"", std::string(event), nlohmann::ordered_json(payload)});
}

void HeadlessAppHandle::emit_ordered(std::string_view event,
                                     const nlohmann::ordered_json& payload) {
  record({"", std::string(event), payload});
}

void HeadlessAppHandle::emit_to(std::string_view window_label, std::string_view event,
                                const nlohmann::json& payload) {
  record({std::string(window_label), std::string(event), nlohmann::ordered_json(payload)});
}

void HeadlessAppHandle::record(EmittedEvent event) {
  // Copied so that the sink runs with the lock released: one that emits again or calls
  // set_event_sink() would otherwise deadlock.
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    if (!sink_) {
      events_.push_back(std::move(event));
      return;
    }
    sink = sink_;
  }
  sink(event);
}

void HeadlessAppHandle::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::vector<EmittedEvent> HeadlessAppHandle::take_events() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

void HeadlessAppHandle::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

bool HeadlessAppHandle::pump_until(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // On a timeout done() is asked once more, as another thread may have made it true. Tasks
      // already queued still run past the deadline, since the predicate is tested before the time.
      if (!wake_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  return true;
}

size_t HeadlessAppHandle::pump_for(std::chrono::milliseconds wait) {
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [&] { return !queue_.empty(); });
    // Tasks that the batch itself queues wait for the next pump.
    batch.swap(queue_);
  }
  for (auto& task : batch) task();
  return batch.size();
}

}  // namespace bq::app
