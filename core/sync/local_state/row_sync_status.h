// The sync status columns of synchronised library rows and their moves:
// pending, running (claimed by a push), synced, failed with a retry time,
// and blocked. The table and its key column come from the fixed lists
// below, never from input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/sync_queue.h"

namespace bq::sync::local_state {

// Rows that move between pending and synced; their pushes are settled elsewhere.
enum class StructuredSyncTable {
  kBookmarks,
  kHighlights,
  kTranslationBlocks,
  kFolders,
  kTags,
  kFolderMemberships,
  kTtsProgress,
};

// Rows pushed one by one with claims, attempt counts and retry times.
enum class RetriedSyncTable { kNotes, kNoteBlocks, kAskBookThreads, kAskBookMessages };

// The table of a kind of rows and its key column.
struct SyncTableName {
  std::string_view table;
  std::string_view key;
};

constexpr SyncTableName sync_table_name(StructuredSyncTable table) {
  switch (table) {
    case StructuredSyncTable::kBookmarks:
      return {"book_bookmarks", "uuid"};
    case StructuredSyncTable::kHighlights:
      return {"book_highlights", "uuid"};
    case StructuredSyncTable::kTranslationBlocks:
      return {"book_translation_blocks", "uuid"};
    case StructuredSyncTable::kFolders:
      return {"book_folders", "uuid"};
    case StructuredSyncTable::kTags:
      return {"book_tags", "uuid"};
    case StructuredSyncTable::kFolderMemberships:
      return {"book_folder_memberships", "book_uuid"};
    case StructuredSyncTable::kTtsProgress:
      return {"book_tts_progress", "book_uuid"};
  }
  return {};
}

constexpr SyncTableName sync_table_name(RetriedSyncTable table) {
  switch (table) {
    case RetriedSyncTable::kNotes:
      return {"notes", "uuid"};
    case RetriedSyncTable::kNoteBlocks:
      return {"note_blocks", "block_uuid"};
    case RetriedSyncTable::kAskBookThreads:
      return {"ask_book_threads", "uuid"};
    case RetriedSyncTable::kAskBookMessages:
      return {"ask_book_messages", "message_uuid"};
  }
  return {};
}

// A claim holds a row this long; a crashed run's claims are released after it.
inline constexpr int64_t kRowPushClaimSeconds = 90;

Status mark_row_sync_pending(db::Connection& conn, StructuredSyncTable table, std::string_view key);
// Whether the row holds a change not yet sent: any state but synced. False
// without a row.
Result<bool> row_holds_unsent_change(db::Connection& conn, StructuredSyncTable table,
                                     std::string_view key);
Result<bool> row_holds_unsent_change(db::Connection& conn, RetriedSyncTable table,
                                     std::string_view key);
// Changes nothing when the row is already synced without an error.
Status mark_row_synced(db::Connection& conn, StructuredSyncTable table, std::string_view key,
                       int64_t synced_at);

// Pending again whatever its state: the local row won and must be pushed.
Status requeue_row_sync(db::Connection& conn, RetriedSyncTable table, std::string_view key);
// Synced with clean retry bookkeeping; writes only when something differs.
Status mark_row_synced_clean(db::Connection& conn, RetriedSyncTable table, std::string_view key,
                             int64_t synced_at);
// Claims the row when it is pending, or failed and due; true when claimed.
Result<bool> claim_row_for_push(db::Connection& conn, RetriedSyncTable table, std::string_view key,
                                int64_t now);
// Running rows whose claim ended by `now` go back to pending; returns how many.
Result<int64_t> release_expired_row_claims(db::Connection& conn, RetriedSyncTable table,
                                           int64_t now);
// Settles a claimed row: synced, blocked (payload too large), pending again
// without counting the attempt (deferred commit), or failed with back-off.
// A row that is no longer running is left alone.
Status record_row_push_outcome(db::Connection& conn, RetriedSyncTable table, std::string_view key,
                               PushOutcome outcome, std::optional<std::string_view> error_text,
                               int64_t now);

}  // namespace bq::sync::local_state
