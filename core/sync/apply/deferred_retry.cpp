#include "core/sync/apply/deferred_retry.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/sync/apply/deferred_replay.h"
#include "core/sync/apply/profile_refresh.h"
#include "core/sync/local_state/bound_statements.h"

namespace bq::sync::apply {

namespace {

constexpr int64_t kRowsPerPass = 200;

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  return a + b;
}

void append_sorted_unique(std::vector<std::string>& into, const std::vector<std::string>& from) {
  into.insert(into.end(), from.begin(), from.end());
  std::sort(into.begin(), into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

void add_summary(StructuredPullSummary& into, const StructuredPullSummary& from) {
  into.applied_bookmarks += from.applied_bookmarks;
  into.applied_highlights += from.applied_highlights;
  into.applied_translation_blocks += from.applied_translation_blocks;
  into.applied_tts_progress += from.applied_tts_progress;
  into.applied_book_folders += from.applied_book_folders;
  into.applied_book_folder_memberships += from.applied_book_folder_memberships;
  into.applied_book_tags += from.applied_book_tags;
  into.skipped_missing_books += from.skipped_missing_books;
  into.skipped_local_newer += from.skipped_local_newer;
  into.conflicts += from.conflicts;
  append_sorted_unique(into.missing_book_uuids, from.missing_book_uuids);
  append_sorted_unique(into.bookmark_book_uuids, from.bookmark_book_uuids);
  append_sorted_unique(into.highlight_book_uuids, from.highlight_book_uuids);
  append_sorted_unique(into.translation_book_uuids, from.translation_book_uuids);
  append_sorted_unique(into.tts_book_uuids, from.tts_book_uuids);
  append_sorted_unique(into.library_book_uuids, from.library_book_uuids);
  append_sorted_unique(into.local_newer_keys, from.local_newer_keys);
  into.library_structure_changed = into.library_structure_changed || from.library_structure_changed;
}

void add_summary(NotePullSummary& into, const NotePullSummary& from) {
  into.applied_notes += from.applied_notes;
  into.applied_blocks += from.applied_blocks;
  into.skipped_local_newer += from.skipped_local_newer;
  into.skipped_missing_books += from.skipped_missing_books;
  into.skipped_missing_notes += from.skipped_missing_notes;
  into.conflicts += from.conflicts;
  append_sorted_unique(into.missing_book_uuids, from.missing_book_uuids);
  append_sorted_unique(into.local_newer_keys, from.local_newer_keys);
  into.changed_notes.insert(into.changed_notes.end(), from.changed_notes.begin(),
                            from.changed_notes.end());
  into.changed_notes = domain::normalize_owned_entity_changes(std::move(into.changed_notes));
}

void add_summary(AskBookPullSummary& into, const AskBookPullSummary& from) {
  into.applied_threads += from.applied_threads;
  into.applied_messages += from.applied_messages;
  into.skipped_local_newer += from.skipped_local_newer;
  into.skipped_missing_books += from.skipped_missing_books;
  into.skipped_missing_threads += from.skipped_missing_threads;
  into.conflicts += from.conflicts;
  append_sorted_unique(into.missing_book_uuids, from.missing_book_uuids);
  append_sorted_unique(into.local_newer_keys, from.local_newer_keys);
  into.changed_threads.insert(into.changed_threads.end(), from.changed_threads.begin(),
                              from.changed_threads.end());
  into.changed_threads = domain::normalize_owned_entity_changes(std::move(into.changed_threads));
}

// Due rows whose parent exists, parents before children within a scope and
// version, so that one pass can apply a parent before its children.
Result<std::vector<DeferredRemoteRecord>> select_due_rows(db::Connection& conn, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT d.uuid, d.scope, d.entity_type, d.payload_json "
      "FROM cloud_sync_deferred_remote_records d "
      "WHERE (d.last_error IS NULL OR d.next_attempt_at IS NULL OR d.next_attempt_at <= ?2) "
      "AND ((d.parent_entity_type IS NULL AND (d.book_uuid IS NULL OR "
      "EXISTS (SELECT 1 FROM books b WHERE b.uuid = d.book_uuid))) "
      "OR (d.parent_entity_type = 'note' AND "
      "EXISTS (SELECT 1 FROM notes n WHERE n.uuid = d.parent_entity_uuid)) "
      "OR (d.parent_entity_type = 'ask_book_thread' AND "
      "EXISTS (SELECT 1 FROM ask_book_threads t WHERE t.uuid = d.parent_entity_uuid)) "
      "OR (d.parent_entity_type = 'book_folder' AND EXISTS (SELECT 1 FROM book_folders f "
      "WHERE f.uuid = d.parent_entity_uuid AND f.deleted_at IS NULL))) "
      "ORDER BY CASE d.scope WHEN 'structured' THEN 0 WHEN 'notes' THEN 1 "
      "WHEN 'ask_book' THEN 2 ELSE 3 END, d.remote_version, d.updated_at, "
      "CASE WHEN d.entity_type IN ('reading_position', 'book_folder', 'note', "
      "'ask_book_thread') THEN 0 WHEN d.entity_type IN ('bookmark', 'highlight', "
      "'book_folder_membership', 'note_block', 'ask_book_message') THEN 1 ELSE 2 END, "
      "d.entity_uuid LIMIT ?1"));
  stmt.bind_all(kRowsPerPass, now);
  std::vector<DeferredRemoteRecord> rows;
  while (BQ_TRY(stmt.step())) {
    DeferredRemoteRecord row;
    row.uuid = BQ_TRY(stmt.text(0));
    row.scope = BQ_TRY(stmt.text(1));
    row.entity_type = BQ_TRY(stmt.text(2));
    row.payload_json = BQ_TRY(stmt.text(3));
    rows.push_back(std::move(row));
  }
  return rows;
}

Status reschedule_failed_row(db::Connection& conn, const std::string& uuid,
                             const std::string& error_text, int64_t now) {
  const auto attempts = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT attempt_count FROM cloud_sync_deferred_remote_records WHERE uuid = ?1",
      &db::Statement::integer, uuid));
  if (!attempts) return fail("deferred cloud sync record not found: " + uuid);
  const int64_t n = saturating_add(*attempts, 1);
  return local_state::run_bound(
      conn,
      "UPDATE cloud_sync_deferred_remote_records SET attempt_count = attempt_count + 1, "
      "next_attempt_at = ?1, last_error = ?2, updated_at = ?3 WHERE uuid = ?4",
      saturating_add(now, deferred_retry_delay(n)), error_text, now, uuid);
}

Status refresh_profile_after_replay(db::Connection& conn, const DeferredReplayChanges& changes,
                                    int64_t now) {
  const auto& statistics = changes.changes.reading_statistics_book_uuids;
  for (const std::string& book : statistics) {
    BQ_CHECK(library::profile::record_book_profile_evidence(conn, book, now));
  }
  if (!statistics.empty()) BQ_CHECK(library::profile::weigh_profile_evidence(conn, now));
  BQ_CHECK(deactivate_deleted_profile_evidence(conn, changes.structured.highlight_book_uuids, now));
  BQ_CHECK(finish_notes_apply(conn, changes.notes.changed_notes, now));
  return finish_ask_book_apply(conn, changes.ask_book.changed_threads, now);
}

}  // namespace

int64_t deferred_retry_delay(int64_t attempt) {
  if (attempt <= 1) return 5;
  switch (attempt) {
    case 2:
      return 15;
    case 3:
      return 30;
    case 4:
      return 60;
    case 5:
      return 300;
    default:
      return 900;
  }
}

Result<DeferredReplayResult> retry_deferred_remote_records(db::Connection& conn, int64_t now) {
  DeferredReplayResult result;
  for (;;) {
    const std::vector<DeferredRemoteRecord> rows = BQ_TRY(select_due_rows(conn, now));
    int64_t applied_in_pass = 0;
    for (const DeferredRemoteRecord& row : rows) {
      DeferredReplayOutcome outcome = replay_deferred_remote_record(conn, row, now);
      if (std::holds_alternative<DeferredReplayStillWaiting>(outcome)) {
        ++result.still_blocked;
        continue;
      }
      if (auto* error = std::get_if<Error>(&outcome)) {
        ++result.failed;
        BQ_CHECK(reschedule_failed_row(conn, row.uuid, error->display(), now));
        continue;
      }
      auto& changes = std::get<DeferredReplayChanges>(outcome);
      BQ_CHECK(refresh_profile_after_replay(conn, changes, now));
      BQ_CHECK(local_state::run_bound(
          conn, "DELETE FROM cloud_sync_deferred_remote_records WHERE uuid = ?1", row.uuid));
      ++applied_in_pass;
      ++result.replayed;
      result.conflicts += changes.conflicts;
      result.local_newer_keys.insert(result.local_newer_keys.end(), changes.local_wins.begin(),
                                     changes.local_wins.end());
      domain::merge_change_batch(result.changes, std::move(changes.changes));
      add_summary(result.structured, changes.structured);
      add_summary(result.notes, changes.notes);
      add_summary(result.ask_book, changes.ask_book);
    }
    if (applied_in_pass == 0) break;
  }
  std::sort(result.local_newer_keys.begin(), result.local_newer_keys.end());
  result.local_newer_keys.erase(
      std::unique(result.local_newer_keys.begin(), result.local_newer_keys.end()),
      result.local_newer_keys.end());
  domain::normalize_change_batch(result.changes);
  return result;
}

}  // namespace bq::sync::apply
