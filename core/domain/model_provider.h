// The stored model provider mode, the on-device model slot and the small
// callbacks handed to a streaming model client.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/poisoned_mutex.h"

namespace bq::domain {

enum class LlmProviderMode { AppleIntelligence, Custom };

// Trimmed, ASCII lower-cased: "apple_intelligence" or "custom"; else none.
std::optional<LlmProviderMode> parse_llm_provider_mode(std::string_view text);

// A model a platform may offer on the device. Nothing installs one on Linux.
class OnDeviceModel {
 public:
  virtual ~OnDeviceModel() = default;
  virtual bool is_available() = 0;
};

using OnDeviceModelSlot = PoisonedSharedMutex<std::shared_ptr<OnDeviceModel>>;
OnDeviceModelSlot& on_device_model_slot();

bool is_on_device_model_available();
// The same question for a given slot.
bool is_on_device_model_available(const OnDeviceModelSlot& slot);

struct StreamEvent {
  std::string text;
};

using StreamCallback = std::function<bool(const StreamEvent&)>;
using DeltaConsumer = std::function<bool(std::string_view)>;

std::function<bool()> continue_while_not_stopped(std::shared_ptr<const std::atomic<bool>> stop);
// Stops (and sets `stopped`) when `stop_check` answers true for an event or
// the consumer refuses a delta.
StreamCallback stream_event_forwarder(std::function<bool(const StreamEvent&)> stop_check,
                                      DeltaConsumer consumer,
                                      std::shared_ptr<std::atomic<bool>> stopped);
std::function<bool()> always_continue();

}  // namespace bq::domain
