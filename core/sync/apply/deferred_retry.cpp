/*
 * Replays parked remote records in passes and folds what they changed into one result. A row
 * leaves a pass in one of three ways: it waits untouched, it fails and its error is stored with
 * it, or it is applied, has its profile evidence refreshed and is deleted. Passes repeat because
 * an applied record can be the parent another row waits for. The per-scope summaries are merged by
 * the add_summary overloads, and the keys of local copies that won are gathered for the caller.
 */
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
#include "core/sync/apply/conflict_rule.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/deferred_replay.h"
#include "core/sync/apply/profile_refresh.h"
#include "core/utils/string_lists.h"

namespace bq::sync::apply {

namespace {

// What every scope's summary counts and lists alike.
template <class Summary>
void add_shared(Summary& into, const Summary& from) {
  // Counts add up while the lists merge without repeats, so one book missing for three records
  // counts three times and is listed once.
  into.skipped_missing_books += from.skipped_missing_books;
  into.skipped_local_newer += from.skipped_local_newer;
  into.conflicts += from.conflicts;
  append_sorted_unique(into.missing_book_uuids, from.missing_book_uuids);
  append_sorted_unique(into.local_newer_keys, from.local_newer_keys);
}

// Normalizes after each append, since several replayed rows can report the same note or thread:
// two blocks of n1 bring two entries for n1.
void add_owned_changes(std::vector<domain::CoreOwnedEntityChange>& into,
                       const std::vector<domain::CoreOwnedEntityChange>& from) {
  into.insert(into.end(), from.begin(), from.end());
  into = domain::normalize_owned_entity_changes(std::move(into));
}

void add_summary(StructuredPullSummary& into, const StructuredPullSummary& from) {
  add_shared(into, from);
  into.applied_bookmarks += from.applied_bookmarks;
  into.applied_highlights += from.applied_highlights;
  into.applied_translation_blocks += from.applied_translation_blocks;
  into.applied_tts_progress += from.applied_tts_progress;
  into.applied_book_folders += from.applied_book_folders;
  into.applied_book_folder_memberships += from.applied_book_folder_memberships;
  into.applied_book_tags += from.applied_book_tags;
  append_sorted_unique(into.bookmark_book_uuids, from.bookmark_book_uuids);
  append_sorted_unique(into.highlight_book_uuids, from.highlight_book_uuids);
  append_sorted_unique(into.translation_book_uuids, from.translation_book_uuids);
  append_sorted_unique(into.tts_book_uuids, from.tts_book_uuids);
  append_sorted_unique(into.library_book_uuids, from.library_book_uuids);
  into.library_structure_changed = into.library_structure_changed || from.library_structure_changed;
}

void add_summary(NotePullSummary& into, const NotePullSummary& from) {
  add_shared(into, from);
  into.applied_notes += from.applied_notes;
  into.applied_blocks += from.applied_blocks;
  into.skipped_missing_notes += from.skipped_missing_notes;
  add_owned_changes(into.changed_notes, from.changed_notes);
}

void add_summary(AskBookPullSummary& into, const AskBookPullSummary& from) {
  add_shared(into, from);
  into.applied_threads += from.applied_threads;
  into.applied_messages += from.applied_messages;
  into.skipped_missing_threads += from.skipped_missing_threads;
  add_owned_changes(into.changed_threads, from.changed_threads);
}

// Evidence is recorded for every book before the single weighing, which then sees all of it.
// Without reading statistics the weighing is skipped, but the highlight, note and Ask Book steps
// still run, with empty lists if the replay left them empty.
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

Result<DeferredReplayResult> retry_deferred_remote_records(db::Connection& conn, int64_t now) {
  DeferredReplayResult result;
  for (;;) {
    // Every pass uses the same `now`, so a row that failed in this call is not due again in a
    // later pass: its next attempt lies at least 5 seconds ahead.
    const std::vector<DueDeferredRecord> rows = BQ_TRY(select_due_deferred_records(conn, now));
    int64_t applied_in_pass = 0;
    for (const DueDeferredRecord& row : rows) {
      DeferredReplayOutcome outcome = replay_deferred_remote_record(conn, row, now);
      if (std::holds_alternative<DeferredReplayStillWaiting>(outcome)) {
        ++result.still_blocked;
        continue;
      }
      if (auto* error = std::get_if<Error>(&outcome)) {
        ++result.failed;
        BQ_CHECK(record_deferred_replay_failure(conn, row.uuid, error->display(), now));
        continue;
      }
      auto& changes = std::get<DeferredReplayChanges>(outcome);
      // Must run before the merge below, which moves changes.changes away and with it the
      // statistics list read here.
      BQ_CHECK(refresh_profile_after_replay(conn, changes, now));
      BQ_CHECK(delete_deferred_record(conn, row.uuid));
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
    // Only an applied row justifies another pass. With a parent and its child parked, pass 1 can
    // apply the parent, pass 2 the child, and pass 3 applies nothing and ends the loop.
    if (applied_in_pass == 0) break;
  }
  // std::unique drops only neighbouring duplicates, so the keys are sorted first.
  std::sort(result.local_newer_keys.begin(), result.local_newer_keys.end());
  result.local_newer_keys.erase(
      std::unique(result.local_newer_keys.begin(), result.local_newer_keys.end()),
      result.local_newer_keys.end());
  domain::normalize_change_batch(result.changes);
  return result;
}

}  // namespace bq::sync::apply
