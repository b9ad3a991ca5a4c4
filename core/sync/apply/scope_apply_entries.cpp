/*
 * Each scope entry runs three steps over one pulled page: it writes the records, refreshes what
 * depends on them, and moves the scope's pull cursor if nothing was held back. It then replays
 * parked records and returns one summary for the page and the replay. The steps share that
 * summary: the refresh reads the changed items from it, the cursor check reads its counters, and
 * the replay fills in its change notice. An error in a step returns at once, so later steps do not
 * run.
 */
#include "core/sync/apply/scope_apply_entries.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/apply/ask_book_applier.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/note_records.h"
#include "core/sync/apply/profile_refresh.h"
#include "core/sync/apply/structured_records.h"
#include "core/sync/local_state/pull_state.h"

namespace bq::sync::apply {

namespace {

template <class T>
int64_t version_of(const T& entry) {
  // A record without a deletion time counts it as 0, so the update time stands. With updated_at 40
  // and deleted_at 95 the result is 95.
  return std::max(entry.updated_at, entry.deleted_at.value_or(0));
}

// Raises the running maximum in place, so several lists can feed one value. An empty list leaves
// it as it was.
template <class List>
void raise_to_latest(int64_t& latest, const List& list) {
  for (const auto& entry : list) latest = std::max(latest, version_of(entry));
}

// Moves the cursor to the page's latest change time; a page whose records
// all carry no time leaves it unwritten.
Status advance_cursor(db::Connection& conn, std::string_view key, int64_t latest) {
  // The callers start from 0, so an empty page ends here as well.
  if (latest < 1) return {};
  return local_state::set_pull_state(conn, key, latest);
}

// Folds the retry's notice and republish keys into the page's summary.
template <class Summary>
Result<Summary> finish_entry(db::Connection& conn, Summary summary, int64_t now) {
  // Runs whether or not the cursor moved, so a held page still gives parked records their chance.
  BQ_CHECK(fold_deferred_retry(conn, summary, now));
  return summary;
}

void append(std::vector<std::string>& into, const std::vector<std::string>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

Result<NotePullSummary> apply_notes_scope(db::Connection& conn,
                                          std::span<const domain::CloudNoteEntry> notes,
                                          std::span<const domain::CloudNoteBlockEntry> blocks,
                                          bool hold_cursor, int64_t now) {
  NotePullSummary summary = BQ_TRY(apply_note_records(conn, notes, blocks, now));
  // Needs the changed notes that the applier has just collected, hence the order.
  BQ_CHECK(finish_notes_apply(conn, summary.changed_notes, now));
  // One record held back is enough to keep the cursor where it was, even if the rest of the page
  // was applied.
  if (!hold_cursor && summary.skipped_local_newer == 0 && summary.skipped_missing_books == 0 &&
      summary.skipped_missing_notes == 0 && summary.conflicts == 0) {
    // Notes and blocks share one cursor, so it takes the later of the two lists' latest times.
    int64_t latest = 0;
    raise_to_latest(latest, notes);
    raise_to_latest(latest, blocks);
    BQ_CHECK(advance_cursor(conn, "notes.updated_at", latest));
  }
  return finish_entry(conn, std::move(summary), now);
}

Result<AskBookPullSummary> apply_ask_book_scope(
    db::Connection& conn, std::span<const domain::CloudAskBookThreadEntry> threads,
    std::span<const domain::CloudAskBookMessageEntry> messages, bool hold_cursor, int64_t now) {
  AskBookPullSummary summary = BQ_TRY(apply_ask_book_records(conn, threads, messages, now));
  BQ_CHECK(finish_ask_book_apply(conn, summary.changed_threads, now));
  // The parents that can be missing here are books and threads; a message held back for lack of
  // its thread also stops the cursor.
  if (!hold_cursor && summary.skipped_local_newer == 0 && summary.skipped_missing_books == 0 &&
      summary.skipped_missing_threads == 0 && summary.conflicts == 0) {
    int64_t latest = 0;
    raise_to_latest(latest, threads);
    raise_to_latest(latest, messages);
    BQ_CHECK(advance_cursor(conn, "ask_book.updated_at", latest));
  }
  return finish_entry(conn, std::move(summary), now);
}

Result<StructuredPullSummary> apply_structured_scope(db::Connection& conn,
                                                     const domain::StructuredScopeEntries& records,
                                                     bool hold_cursor, int64_t now) {
  StructuredPullSummary summary = BQ_TRY(apply_structured_records(conn, records, now));
  // Works on the books whose highlights the applier reported, so it has to follow it.
  BQ_CHECK(deactivate_deleted_profile_evidence(conn, summary.highlight_book_uuids, now));
  if (!hold_cursor && summary.skipped_missing_books == 0 && summary.skipped_local_newer == 0 &&
      summary.conflicts == 0) {
    // One cursor covers all of these lists. A list left out here would not count towards the
    // position, even though its records were applied.
    int64_t latest = 0;
    raise_to_latest(latest, records.bookmarks);
    raise_to_latest(latest, records.highlights);
    raise_to_latest(latest, records.translation_blocks);
    raise_to_latest(latest, records.tts_progress);
    raise_to_latest(latest, records.folders);
    raise_to_latest(latest, records.folder_memberships);
    raise_to_latest(latest, records.tags);
    BQ_CHECK(advance_cursor(conn, "structured.updated_at", latest));
  }
  return finish_entry(conn, std::move(summary), now);
}

domain::CoreDomainChangeBatch new_remote_apply_batch(const DeferredReplayResult& result) {
  // Starts from a copy of the retry's own changes, so the appends below leave the result
  // untouched.
  domain::CoreDomainChangeBatch batch = result.changes;
  const StructuredPullSummary& structured = result.structured;
  append(batch.bookmark_book_uuids, structured.bookmark_book_uuids);
  append(batch.highlight_book_uuids, structured.highlight_book_uuids);
  append(batch.translation_book_uuids, structured.translation_book_uuids);
  append(batch.tts_book_uuids, structured.tts_book_uuids);
  append(batch.library_book_uuids, structured.library_book_uuids);
  // Either side reporting a change is enough; a plain assignment would lose a change already in
  // the batch.
  batch.library_structure_changed =
      batch.library_structure_changed || structured.library_structure_changed;
  for (const auto& note : result.notes.changed_notes) batch.notes.push_back(note);
  for (const auto& thread : result.ask_book.changed_threads) {
    batch.ask_book_threads.push_back(thread);
  }
  // The appends do not look for duplicates, so normalising has to come after the last of them.
  domain::normalize_change_batch(batch);
  return batch;
}

}  // namespace bq::sync::apply
