// One outgoing queue task as the details of a sync log line.
#pragma once

#include <nlohmann/json.hpp>

#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

namespace bq::sync::local_state {

// {"attempt_count", "entity_type", "entity_uuid", "last_error" (null when
// none), "operation", "status", "uuid"}.
nlohmann::json serialize_queue_failure(const db::CloudSyncQueueItem& task);

}  // namespace bq::sync::local_state
