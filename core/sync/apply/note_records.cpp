/*
 * Applies pulled notes and note blocks to the local tables one record at a time and collects what
 * changed. A record passes the check for excluded books, is compared with the local row by
 * decide_remote_record, and is then written, ignored, or turned away with the local row queued for
 * sending. A live block whose note is absent is parked instead. NoteApplier carries the summary
 * and the keys of winning local rows from record to record. Notes go before blocks, and the owning
 * books are read before and after each write, so a record that moves is reported for both places.
 */
#include "core/sync/apply/note_records.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/domain/note_document/note_block_views.h"
#include "core/json/record.h"
#include "core/sync/apply/conflict_records.h"
#include "core/sync/apply/conflict_rule.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/conflicts.h"
#include "core/sync/local_state/entity_snapshots.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only_views.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/row_sync_status.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::apply {

namespace {

using domain::CloudNoteBlockEntry;
using domain::CloudNoteEntry;
using local_state::LocalEntitySnapshot;
using local_state::RetriedSyncTable;
using local_state::run_bound;

// The note's related book; none when the note or its book is absent.
Result<std::optional<std::string>> note_owner(db::Connection& conn, std::string_view note_uuid) {
  auto owner = BQ_TRY(local_state::note_related_book_uuid(conn, note_uuid));
  if (!owner) return std::optional<std::string>();
  return std::move(*owner);
}

// `book_uuids` holds zero, one or two entries. They can be the same book, when a note about b1
// holds an excerpt from b1, so users normalize the list first.
struct BlockOwner {
  std::string note_uuid;
  std::vector<std::string> book_uuids;
};

// The block's note and the books that own it: the note's book and the book
// of an excerpt. None when the block or its note is missing.
Result<std::optional<BlockOwner>> note_block_owner(db::Connection& conn,
                                                   std::string_view block_uuid) {
  // Reads the type and payload too, because the book of an excerpt is found inside the block's
  // payload and not in a column.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT b.note_uuid, n.related_book_uuid, b.block_type, b.payload_json FROM note_blocks b "
      "JOIN notes n ON n.uuid = b.note_uuid WHERE b.block_uuid = ?1"));
  stmt.bind(1, block_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<BlockOwner>();
  BlockOwner owner;
  owner.note_uuid = BQ_TRY(stmt.text(0));
  if (auto book = BQ_TRY(stmt.optional_text(1))) owner.book_uuids.push_back(std::move(*book));
  const std::string type = BQ_TRY(stmt.text(2));
  const std::string payload = BQ_TRY(stmt.text(3));
  if (auto book = domain::book_excerpt_book_uuid(type, payload)) {
    owner.book_uuids.push_back(std::move(*book));
  }
  return std::optional<BlockOwner>(std::move(owner));
}

// The block joined with its note, so a block whose note is gone has none.
Result<std::optional<LocalEntitySnapshot>> load_note_block_snapshot(db::Connection& conn,
                                                                    std::string_view block_uuid) {
  return local_state::load_entity_snapshot(
      conn,
      "SELECT b.updated_at, b.deleted_at, json_object('block_uuid', b.block_uuid, 'note_uuid', "
      "n.uuid, 'block_type', b.block_type, 'payload_json', b.payload_json, 'sort_order', "
      "b.sort_order, 'created_at', b.created_at, 'updated_at', b.updated_at, 'deleted_at', "
      "b.deleted_at) FROM note_blocks b JOIN notes n ON n.uuid = b.note_uuid "
      "WHERE b.block_uuid = ?1",
      block_uuid);
}

// A record without a book cannot be excluded through one, so it is answered without a query.
Result<bool> book_excluded(db::Connection& conn, const std::optional<std::string>& book_uuid) {
  if (!book_uuid) return false;
  return local_state::is_book_excluded(conn, *book_uuid);
}

Result<bool> note_skipped(db::Connection& conn, const CloudNoteEntry& note) {
  if (BQ_TRY(book_excluded(conn, note.related_book_uuid))) return true;
  return local_state::is_local_only_parent(conn, "note", note.uuid);
}

// A block can be kept out in four ways: through its related book, its note, the book it quotes, or
// itself. The quoted book needs its own check, since a block in a note about b1 can hold an
// excerpt from an excluded b2.
Result<bool> block_skipped(db::Connection& conn, const CloudNoteBlockEntry& block) {
  if (BQ_TRY(book_excluded(conn, block.related_book_uuid))) return true;
  if (BQ_TRY(local_state::is_local_only_parent(conn, "note", block.note_uuid))) return true;
  if (BQ_TRY(book_excluded(conn,
                           domain::book_excerpt_book_uuid(block.block_type, block.payload_json)))) {
    return true;
  }
  return local_state::is_local_only_child(conn, "note", block.block_uuid);
}

// Call start() first, then the apply methods, and finish() last. Without start() any_excluded_
// stays false and records of excluded books would be written.
class NoteApplier {
 public:
  NoteApplier(db::Connection& conn, int64_t now) : conn_(conn), now_(now) {}

  Status start() {
    // Asked once for the whole batch. When no book is excluded, each record is spared the queries
    // of note_skipped and block_skipped.
    any_excluded_ = BQ_TRY(local_state::has_excluded_books(conn_));
    return {};
  }

  Status apply_note(const CloudNoteEntry& note) {
    if (any_excluded_ && BQ_TRY(note_skipped(conn_, note))) return {};
    // Read before the write, as update_note can replace the related book and the former one could
    // no longer be found.
    const std::optional<std::string> owner_before = BQ_TRY(note_owner(conn_, note.uuid));
    const auto local = BQ_TRY(local_state::load_note_snapshot(conn_, note.uuid));
    const nlohmann::json remote_value = records::entry_to_value(note);
    // Stays at its default for a note that is not here, since there is no local version whose
    // origin could be looked up.
    LocalVersionOrigin origin;
    if (local) {
      origin = BQ_TRY(local_state::load_local_version_origin(conn_, RetriedSyncTable::kNotes,
                                                             "note", note.uuid));
    }
    const RemoteRecordDecision decision = BQ_TRY(decide_remote_record(
        local, remote_value, {note.updated_at, note.deleted_at, note.base_change_time}, origin));
    switch (decision) {
      case RemoteRecordDecision::kIgnoreTombstone:
        // Leaves without writing, counting or recording a received version, so an ignored deletion
        // does not show up in the summary.
        return {};
      case RemoteRecordDecision::kInsert:
        BQ_CHECK(insert_note(note));
        break;
      case RemoteRecordDecision::kEqual:
        // Both sides agree, so open conflicts over this note are settled and the row is marked
        // clean. It is not counted as applied and no change is reported, as the content stays the
        // same.
        BQ_CHECK(local_state::resolve_cloud_sync_conflicts(conn_, "note", note.uuid, now_));
        return local_state::mark_row_synced_clean(conn_, RetriedSyncTable::kNotes, note.uuid, now_);
      case RemoteRecordDecision::kSameSecondLocalWins:
      case RemoteRecordDecision::kConcurrentLocalWins:
        // Only decisions made against an existing row lead here, so `local` is set. The losing
        // remote version is stored first, and the fall-through then treats the note as any other
        // local win.
        BQ_CHECK(record_note_conflict(note, local->snapshot_json, *kept_conflict_policy(decision)));
        [[fallthrough]];
      case RemoteRecordDecision::kLocalWins:
        // Queues the local row for sending, since the log holds the version that lost. Returning
        // here also skips the received version and the applied count, which belong to remote
        // records that were written.
        BQ_CHECK(local_state::requeue_row_sync(conn_, RetriedSyncTable::kNotes, note.uuid));
        local_newer_.insert(entity_key("note", note.uuid));
        ++summary_.skipped_local_newer;
        return {};
      case RemoteRecordDecision::kSameSecondRemoteWins:
      case RemoteRecordDecision::kConcurrentRemoteWins:
        // Uses the snapshot loaded before update_note overwrites the row. After the update the
        // local text would exist nowhere else.
        BQ_CHECK(record_note_conflict(note, local->snapshot_json, *kept_conflict_policy(decision)));
        [[fallthrough]];
      case RemoteRecordDecision::kRemoteWins:
        BQ_CHECK(update_note(note));
        break;
    }
    // Reached only when the note was inserted or updated. The version is taken from both the
    // change and the deletion time, so a deletion is recorded as well.
    BQ_CHECK(local_state::record_received_version(conn_, "note", note.uuid,
                                                  change_time(note.updated_at, note.deleted_at)));
    ++summary_.applied_notes;
    const std::optional<std::string> owner_after = BQ_TRY(note_owner(conn_, note.uuid));
    // A note moved from b1 to b2 lists both, so views of either book can refresh. A new note lists
    // only the book it has now, and one without a book lists none.
    domain::CoreOwnedEntityChange change{note.uuid, {}};
    if (owner_before) change.owner_book_uuids.push_back(*owner_before);
    if (owner_after) change.owner_book_uuids.push_back(*owner_after);
    summary_.changed_notes.push_back(std::move(change));
    return {};
  }

  // Follows apply_note, with one step more: the block's note is looked up first, and when it is
  // absent a live block and a deletion take different paths.
  Status apply_block(const CloudNoteBlockEntry& block) {
    if (any_excluded_ && BQ_TRY(block_skipped(conn_, block))) return {};
    const auto owner_before = BQ_TRY(note_block_owner(conn_, block.block_uuid));
    const auto parent = BQ_TRY(local_state::load_note_snapshot(conn_, block.note_uuid));
    if (!parent) {
      if (!block.deleted_at) {
        const std::string payload = json::write(block);
        // The book is passed as a view into `block`, which outlives this call. A negative change
        // time is stored as version 0, so -5 becomes 0.
        BQ_CHECK(park_remote_record(
            conn_,
            ParkedRemoteRecord{
                .scope = "notes",
                .entity_type = "note_block",
                .entity_uuid = block.block_uuid,
                .book_uuid = block.related_book_uuid
                                 ? std::optional<std::string_view>(*block.related_book_uuid)
                                 : std::nullopt,
                .parent = ParkedRecordParent{"note", block.note_uuid},
                .remote_version = std::max<int64_t>(block.updated_at, 0),
                .payload_json = payload,
            },
            now_));
        ++summary_.skipped_missing_notes;
        return {};
      }
      // A deletion does not wait for the note. It is written straight onto the block's row without
      // the comparison used below, and the payload and sort order stay as they are.
      const int64_t changed = BQ_TRY(local_state::run_counting(
          conn_,
          "UPDATE note_blocks SET updated_at = ?2, deleted_at = ?3, sync_status = 'synced', "
          "last_synced_at = ?4, last_sync_error = NULL, sync_attempt_count = 0, "
          "next_sync_attempt_at = NULL WHERE block_uuid = ?1",
          block.block_uuid, block.updated_at, block.deleted_at, now_));
      // No row changed means this device never had the block. There is nothing to delete, and no
      // row is created just to hold the deletion.
      if (changed == 0) return {};
    } else {
      const auto local = BQ_TRY(load_note_block_snapshot(conn_, block.block_uuid));
      LocalVersionOrigin origin;
      if (local) {
        origin = BQ_TRY(local_state::load_local_version_origin(conn_, RetriedSyncTable::kNoteBlocks,
                                                               "note_block", block.block_uuid));
      }
      const RemoteRecordDecision decision = BQ_TRY(decide_remote_record(
          local, records::entry_to_value(block),
          {block.updated_at, block.deleted_at, block.base_change_time}, origin));
      switch (decision) {
        case RemoteRecordDecision::kIgnoreTombstone:
          return {};
        case RemoteRecordDecision::kInsert:
          BQ_CHECK(insert_block(block));
          break;
        case RemoteRecordDecision::kEqual:
          // As for notes, agreement settles open conflicts and marks the row clean, and the early
          // return keeps it out of the counts and the reported changes.
          BQ_CHECK(local_state::resolve_cloud_sync_conflicts(conn_, "note_block", block.block_uuid,
                                                             now_));
          return local_state::mark_row_synced_clean(conn_, RetriedSyncTable::kNoteBlocks,
                                                    block.block_uuid, now_);
        case RemoteRecordDecision::kSameSecondLocalWins:
        case RemoteRecordDecision::kConcurrentLocalWins:
          // Both dereferences rely on the decision: the conflict cases need a local block to
          // compare with, and each of them has a policy to store.
          BQ_CHECK(
              record_block_conflict(block, local->snapshot_json, *kept_conflict_policy(decision)));
          [[fallthrough]];
        case RemoteRecordDecision::kLocalWins:
          BQ_CHECK(local_state::requeue_row_sync(conn_, RetriedSyncTable::kNoteBlocks,
                                                 block.block_uuid));
          // The key carries the type as well as the uuid, so a note and a block in the same set
          // cannot be confused.
          local_newer_.insert(entity_key("note_block", block.block_uuid));
          ++summary_.skipped_local_newer;
          return {};
        case RemoteRecordDecision::kSameSecondRemoteWins:
        case RemoteRecordDecision::kConcurrentRemoteWins:
          // The local version has to be stored before update_block replaces it, which is why this
          // case falls through to the update and not the other way round.
          BQ_CHECK(
              record_block_conflict(block, local->snapshot_json, *kept_conflict_policy(decision)));
          [[fallthrough]];
        case RemoteRecordDecision::kRemoteWins:
          BQ_CHECK(update_block(block));
          break;
      }
    }
    // Inserts, updates and deletions of blocks whose note is gone all meet here. Each of them
    // counts as an applied block.
    BQ_CHECK(local_state::record_received_version(conn_, "note_block", block.block_uuid,
                                                  change_time(block.updated_at, block.deleted_at)));
    ++summary_.applied_blocks;
    // When the block's note is gone, the join finds nothing before or after, so the deletion is
    // counted but no changed note is reported.
    const auto owner_after = BQ_TRY(note_block_owner(conn_, block.block_uuid));
    // A block moved from n1 to n2 reports both notes: n1 lost it and n2 gained it. A block that
    // stays reports its note twice, and finish() normalizes the list.
    for (const auto* owner : {&owner_before, &owner_after}) {
      if (!*owner) continue;
      std::vector<std::string> books = (*owner)->book_uuids;
      normalize_string_list(books);
      summary_.changed_notes.push_back(
          {std::string(trim_unicode_whitespace((*owner)->note_uuid)), std::move(books)});
    }
    return {};
  }

  // Callable only on an applier being given up, as it moves the summary out. The set hands over
  // its keys sorted and without repeats.
  NotePullSummary finish() && {
    summary_.changed_notes =
        domain::normalize_owned_entity_changes(std::move(summary_.changed_notes));
    summary_.local_newer_keys.assign(local_newer_.begin(), local_newer_.end());
    return std::move(summary_);
  }

 private:
  // The version of a note that did not stay (of the same second, or changed
  // on two devices unknown to each other) is kept as an open conflict
  // beside the one kept, so no text typed on either device is lost.
  Status record_note_conflict(const CloudNoteEntry& note, const std::string& local_snapshot,
                              std::string_view policy) {
    BQ_CHECK(record_entry_conflict(conn_, note.uuid, local_snapshot, note, policy, now_));
    ++summary_.conflicts;
    return {};
  }

  Status record_block_conflict(const CloudNoteBlockEntry& block, const std::string& local_snapshot,
                               std::string_view policy) {
    BQ_CHECK(record_entry_conflict(conn_, block.block_uuid, local_snapshot, block, policy, now_));
    ++summary_.conflicts;
    return {};
  }

  // The row starts as synced because its content came from the log. The retry columns are not
  // named and take the defaults of the table.
  Status insert_note(const CloudNoteEntry& note) {
    return run_bound(conn_,
                     "INSERT INTO notes (uuid, title, content, type, related_book_uuid, "
                     "created_at, updated_at, deleted_at, sync_status, last_synced_at, "
                     "last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'synced', ?9, NULL)",
                     note.uuid, note.title, note.content, note.note_type, note.related_book_uuid,
                     note.created_at, note.updated_at, note.deleted_at, now_);
  }

  // Also clears the error, attempt count and next attempt of earlier sending, which concerned the
  // version now replaced. A null deleted_at makes a deleted note live again.
  Status update_note(const CloudNoteEntry& note) {
    return run_bound(
        conn_,
        "UPDATE notes SET title = ?2, content = ?3, type = ?4, related_book_uuid = ?5, "
        "created_at = ?6, updated_at = ?7, deleted_at = ?8, sync_status = 'synced', "
        "last_synced_at = ?9, last_sync_error = NULL, sync_attempt_count = 0, "
        "next_sync_attempt_at = NULL WHERE uuid = ?1",
        note.uuid, note.title, note.content, note.note_type, note.related_book_uuid,
        note.created_at, note.updated_at, note.deleted_at, now_);
  }

  Status insert_block(const CloudNoteBlockEntry& block) {
    return run_bound(conn_,
                     "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, "
                     "sort_order, created_at, updated_at, deleted_at, sync_status, last_synced_at, "
                     "last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'synced', ?9, NULL)",
                     block.block_uuid, block.note_uuid, block.block_type, block.payload_json,
                     block.sort_order, block.created_at, block.updated_at, block.deleted_at, now_);
  }

  // note_uuid is overwritten too, so a block can change notes here. This is why apply_block reads
  // the owner on both sides of the write.
  Status update_block(const CloudNoteBlockEntry& block) {
    return run_bound(conn_,
                     "UPDATE note_blocks SET note_uuid = ?2, block_type = ?3, payload_json = ?4, "
                     "sort_order = ?5, created_at = ?6, updated_at = ?7, deleted_at = ?8, "
                     "sync_status = 'synced', last_synced_at = ?9, last_sync_error = NULL, "
                     "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE block_uuid = ?1",
                     block.block_uuid, block.note_uuid, block.block_type, block.payload_json,
                     block.sort_order, block.created_at, block.updated_at, block.deleted_at, now_);
  }

  db::Connection& conn_;
  int64_t now_;
  bool any_excluded_ = false;
  NotePullSummary summary_;
  std::set<std::string> local_newer_;
};

}  // namespace

// Notes must go first: when a page brings n1 and its block together, the block then finds its note
// and is not parked. No transaction is opened here, so after an error the records already written
// are left for the caller to roll back.
Result<NotePullSummary> apply_note_records(db::Connection& conn,
                                           std::span<const CloudNoteEntry> notes,
                                           std::span<const CloudNoteBlockEntry> blocks,
                                           int64_t now) {
  NoteApplier applier(conn, now);
  BQ_CHECK(applier.start());
  for (const CloudNoteEntry& note : notes) BQ_CHECK(applier.apply_note(note));
  for (const CloudNoteBlockEntry& block : blocks) BQ_CHECK(applier.apply_block(block));
  return std::move(applier).finish();
}

}  // namespace bq::sync::apply
