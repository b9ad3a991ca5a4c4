// Settling the upload of one structured record (bookmark, tag, highlight,
// folder, translation block, read-aloud progress, folder membership): its
// own sync status first, then the queue rows that carried it, but only when
// the record was still running, so a record changed or settled meanwhile
// keeps its queue rows as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

// The error stored when a failed upload names none.
inline constexpr std::string_view kDefaultStructuredUploadError = "mobile structured sync failed";

// Success; a deferred commit (pending again, one queue attempt given back);
// a payload too large (blocked); or a failure retried after 5, 15, 30, 60,
// 300, then 900 s by the queue's attempt count. The record update and the
// queue update are separate statements.
Status finish_structured_upload(db::Connection& conn, std::string_view entity_type,
                                std::string_view entity_uuid, PushOutcome outcome,
                                std::optional<std::string_view> error, int64_t now);

}  // namespace bq::sync::local_state
