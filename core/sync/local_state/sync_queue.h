// The outgoing sync queue: the durable list of work this device still owes
// the remote store. Every producer writes through one upsert; claims take
// rows in one statement so two runs never claim the same row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

namespace bq::sync::local_state {

using db::CloudSyncQueueItem;

struct QueueKey {
  std::string_view entity_type;
  std::string_view entity_uuid;
  std::string_view operation;
  std::string_view direction;
};

// The book a queue key belongs to, as stored when its row is inserted.
std::optional<std::string> queue_row_book_uuid(std::string_view entity_type,
                                               std::string_view entity_uuid);

// Requeues the active row of the key (priority never lowered) or inserts
// one, marks leftover duplicates done and returns the resulting row.
Result<CloudSyncQueueItem> upsert_cloud_sync_queue_item(db::Connection& conn, const QueueKey& key,
                                                        int64_t priority,
                                                        std::string_view payload_json, int64_t now);
// Keeps the newest active row of the key; the others become done.
Result<int64_t> collapse_duplicate_queue_items(db::Connection& conn, const QueueKey& key,
                                               int64_t now);
Result<std::optional<CloudSyncQueueItem>> get_cloud_sync_queue_item(db::Connection& conn,
                                                                    std::string_view uuid);
// How the push of a record ended, as its row records it.
enum class PushOutcome {
  kSynced,
  // Another writer committed first: the row goes back to pending without
  // spending an attempt.
  kDeferred,
  // The record is larger than a commit carries: the row is blocked, with
  // the refusal's text, until it changes.
  kTooLarge,
  // Any other failure: the row waits for its retry, with the failure's text.
  kFailed,
};

// The outcome of a push that failed with `error`, by the codes in its
// chain; never by its words.
PushOutcome push_outcome_of(const Error& error);

// A running row fails with back-off, or is blocked when its payload is too
// large (`outcome` kTooLarge); rows no longer running are left alone.
Status record_cloud_sync_queue_failure(db::Connection& conn, std::string_view uuid,
                                       PushOutcome outcome, std::string_view message, int64_t now);
// The delay before a failed row may be claimed again.
int64_t queue_retry_delay_seconds(int64_t attempt_count);
Result<int64_t> complete_book_catalog_upsert(db::Connection& conn, std::string_view book_uuid,
                                             int64_t now);
// Claims up to `limit` (1 to 50) due remote deletes of books that take part
// in sync, highest priority first.
Result<std::vector<CloudSyncQueueItem>> claim_remote_delete_queue_items(db::Connection& conn,
                                                                        int64_t limit, int64_t now);
// For a caller that holds this device's run lock (DeviceRunLock): a row a
// run claimed ('running') is that run's for as long as the run holds its
// lease. With the lock free and no live lease (of any account), no run of
// this device is at work, so every running row (a catalog upload, a remote
// delete, a reading position, a structured record) was left by one that
// died: it is queued again at once, with its operation and payload (a
// remote delete goes on from the phase it reached). Nothing is released
// while a lease is live. Returns how many rows were given back.
Result<int64_t> release_leaseless_queue_claims(db::Connection& conn, int64_t now);
Result<std::vector<std::string>> list_pending_remote_delete_books(db::Connection& conn);
Status mark_remote_delete_storage_phase(db::Connection& conn, std::string_view uuid,
                                        const std::vector<std::string>& object_ids, int64_t now);

}  // namespace bq::sync::local_state
