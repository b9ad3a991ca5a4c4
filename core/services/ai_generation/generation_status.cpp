/*
 * Sorts status words into ended and still running, and decides whether a stop already stands when
 * a generation is loaded.
 */
#include "core/services/ai_generation/generation_status.h"

namespace bq::services::ai_generation {

bool is_terminal_generation_status(const std::optional<std::string>& status) {
  if (!status) return false;
  return *status == kStopped || *status == kCompleted || *status == kInterrupted ||
         *status == kFailedPartial || *status == kFailedEmpty;
}

bool is_active_generation_status(std::string_view status) {
  return status == kQueued || status == kStreaming || status == kStopping;
}

bool stop_stands_at_load(GenerationStopRegistry* registry, std::string_view generation_uuid,
                         const std::optional<std::string>& stored_status) {
  // The stored status is tested first, so a saved "stopping" is honoured even when the registry is
  // null.
  if (stored_status && *stored_status == kStopping) return true;
  return registry && registry->requested(generation_uuid);
}

}  // namespace bq::services::ai_generation
