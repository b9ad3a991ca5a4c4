/*
 * Copies the fields of a queue task into a JSON object for logging.
 */
#include "core/sync/local_state/host_steps/queue_failure.h"

namespace bq::sync::local_state {

nlohmann::json serialize_queue_failure(const db::CloudSyncQueueItem& task) {
  // Both arms of the conditional are wrapped in json to share one type, and "last_error" stays
  // present as null.
  return nlohmann::json{
      {"uuid", task.uuid},
      {"entity_type", task.entity_type},
      {"entity_uuid", task.entity_uuid},
      {"operation", task.operation},
      {"status", task.status},
      {"attempt_count", task.attempt_count},
      {"last_error", task.last_error ? nlohmann::json(*task.last_error) : nlohmann::json(nullptr)},
  };
}

}  // namespace bq::sync::local_state
