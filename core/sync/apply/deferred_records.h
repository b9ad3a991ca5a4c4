// Pulled records parked until the row they hang on (book, folder, note,
// thread) arrives: the one parking statement every applier shares, and the
// reads and marks of the retry that replays them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/reading_session_slice_entry.h"
#include "core/domain/sync_entities.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/local_state/parked_records.h"

namespace bq::sync::apply {

using local_state::park_remote_record;
using local_state::ParkedRecordParent;
using local_state::ParkedRemoteRecord;
using local_state::SetAsideRecord;

// A membership waits for its book, or for its folder when that is the parent.
Status defer_remote_folder_membership(db::Connection& conn, std::string_view entity_uuid,
                                      std::string_view book_uuid,
                                      const std::optional<ParkedRecordParent>& parent,
                                      int64_t remote_version,
                                      const domain::CloudBookFolderMembershipEntry& remote,
                                      int64_t now);

// Parks a record that could not be applied, with its reason, as a failed
// replay: the retry takes it again after the back-off.
Status set_aside_remote_record(db::Connection& conn, const ParkedRemoteRecord& record,
                               std::string_view reason, int64_t now);

// Sets aside each pulled record whose payload did not read, with its
// reason; returns them as a run names them.
Result<std::vector<SetAsideRecord>> set_aside_unreadable_records(
    db::Connection& conn, const std::vector<domain::UnreadableSyncRecord>& records, int64_t now);

// A parked row as the retry replays it.
struct DueDeferredRecord {
  std::string uuid;
  std::string scope;
  std::string entity_type;
  std::string payload_json;
  std::string entity_uuid;
  bool operator==(const DueDeferredRecord&) const = default;
};

inline constexpr int64_t kDeferredRetryBatch = 200;

// Up to `limit` rows that are due at `now` and whose parent is here, parents
// before children: by scope (structured, notes, ask_book, others), version,
// time of parking, kind, then entity uuid.
Result<std::vector<DueDeferredRecord>> select_due_deferred_records(
    db::Connection& conn, int64_t now, int64_t limit = kDeferredRetryBatch);

// Seconds to wait after the row's `attempt_count`-th failed replay: 5, 15,
// 30, 60, 300, then 900 for ever.
int64_t deferred_retry_delay(int64_t attempt_count);

// Counts the failed replay and schedules the next one; a row that is gone
// is an error.
Status record_deferred_replay_failure(db::Connection& conn, std::string_view uuid,
                                      std::string_view error_text, int64_t now);

// Removes a row once its record was applied.
Status delete_deferred_record(db::Connection& conn, std::string_view uuid);

}  // namespace bq::sync::apply
