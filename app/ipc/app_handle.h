// What commands and background work see of the running application: its
// managed states, its data directory, event emission and the main thread.
// The desktop shell implements it over GTK; the headless driver implements it
// without a display, so every command can run and be tested headless.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace bq::app {

class WindowHost;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application data directory (data.db and every other file).
  virtual const std::filesystem::path& app_data_dir() const = 0;

  // Publishes `event` with its JSON payload to every window, or to the
  // windows with `window_label`. Payloads travel as JSON values and are never
  // spliced into script text. Safe to call from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event,
                       const nlohmann::json& payload) = 0;
  // As emit, for payloads whose keys keep a declared order. Handles that
  // cannot keep the order deliver the same value with sorted keys.
  virtual void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
    emit(event, nlohmann::json(payload));
  }
  // As emit_ordered, for a payload given as its JSON text (UTF-8): a long
  // list written out as it is read reaches the pages without JSON values
  // made of it. Handles that deliver values deliver the text's.
  virtual void emit_ordered_text(std::string_view event, const std::string& payload_text) {
    emit_ordered(event, nlohmann::ordered_json::parse(payload_text, nullptr, false));
  }

  // Runs `task` on the main (UI) thread; from the main thread itself it is
  // queued, never run inline.
  virtual void run_on_main(std::function<void()> task) = 0;

  // The shell's windows and web views; null without a display. Use it on
  // the main thread only.
  virtual WindowHost* window_host() { return nullptr; }

  // Managed states: registered once during set-up, live for the whole process.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  // The state of type T, or null when it was never registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace bq::app
