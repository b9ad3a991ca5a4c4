// An application handle without a display, for the headless driver and
// tests. Main-thread work is queued and run by whichever thread pumps the
// queue (normally the thread that created the handle); events go to a sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/app_handle.h"

namespace bq::app {

struct EmittedEvent {
  std::string target;  // empty: every window
  std::string event;
  nlohmann::ordered_json payload;
};

class HeadlessAppHandle : public AppHandle {
 public:
  using EventSink = std::function<void(const EmittedEvent&)>;

  explicit HeadlessAppHandle(std::filesystem::path app_data_dir);

  const std::filesystem::path& app_data_dir() const override { return app_data_dir_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event,
               const nlohmann::json& payload) override;
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) override;
  void run_on_main(std::function<void()> task) override;

  // Called for each event as it is emitted, from the emitting thread. Without
  // a sink events are kept and returned by take_events().
  void set_event_sink(EventSink sink);
  std::vector<EmittedEvent> take_events();

  // Runs queued main-thread tasks on the calling thread until `done` is true
  // after a task (checked first, too) or `timeout` passes; true when done.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::hours(24));
  // Runs the tasks queued now and returns how many ran; waits up to `wait`
  // for the first one.
  size_t pump_for(std::chrono::milliseconds wait);

 private:
  void record(EmittedEvent event);

  std::filesystem::path app_data_dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  EventSink sink_;
  std::vector<EmittedEvent> events_;
};

}  // namespace bq::app
