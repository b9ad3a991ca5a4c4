/*
 * Reads the provider mode, answers whether an on-device model can be used, and builds the
 * callbacks that keep a stream going or end it. The callbacks share an atomic flag with their
 * caller through a shared pointer, so it outlives either side.
 */
#include "core/domain/model_provider.h"

#include <cctype>

#include "core/utils/text.h"

namespace bq::domain {

std::optional<LlmProviderMode> parse_llm_provider_mode(std::string_view text) {
  const std::string mode = ascii_lower(trim_unicode_whitespace(text));
  if (mode == "apple_intelligence") return LlmProviderMode::AppleIntelligence;
  if (mode == "custom") return LlmProviderMode::Custom;
  return std::nullopt;
}

OnDeviceModelSlot& on_device_model_slot() {
  static OnDeviceModelSlot slot;
  return slot;
}

bool is_on_device_model_available(const OnDeviceModelSlot& slot) {
  // The pointer is copied under the read lock and used after it is released: is_available() cannot
  // hold up writers, and the model stays alive even if the slot is replaced meanwhile.
  std::shared_ptr<OnDeviceModel> model;
  {
    auto guard = slot.read();
    if (guard.poisoned() || !*guard) return false;
    model = *guard;
  }
  return model->is_available();
}

bool is_on_device_model_available() { return is_on_device_model_available(on_device_model_slot()); }

std::function<bool()> continue_while_not_stopped(std::shared_ptr<const std::atomic<bool>> stop) {
  return [stop = std::move(stop)] { return !stop->load(); };
}

StreamCallback stream_event_forwarder(std::function<bool(const StreamEvent&)> stop_check,
                                      DeltaConsumer consumer,
                                      std::shared_ptr<std::atomic<bool>> stopped) {
  return [stop_check = std::move(stop_check), consumer = std::move(consumer),
          stopped = std::move(stopped)](const StreamEvent& event) {
    // A stopping event is not delivered: its text never reaches the consumer.
    if (stop_check(event)) {
      stopped->store(true);
      return false;
    }
    const bool go_on = consumer(event.text);
    if (!go_on) stopped->store(true);
    return go_on;
  };
}

std::function<bool()> always_continue() {
  return [] { return true; };
}

}  // namespace bq::domain
