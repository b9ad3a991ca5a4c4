// The entries through which a pulled page of the notes, ask-book and
// structured scopes reaches the library: the scope's applier, the profile
// refresh, the pull cursor (moved only for a page applied without
// reservations), and the retry of parked records of every scope. They run
// inside the caller's transaction and never end it.
#pragma once

#include <cstdint>
#include <span>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/sync_entities.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/pull_summaries.h"
#include "core/utils/string_lists.h"

namespace bq::sync::apply {

// With `hold_cursor` the caller records the position itself and the entry
// never writes the cursor.
Result<NotePullSummary> apply_notes_scope(db::Connection& conn,
                                          std::span<const domain::CloudNoteEntry> notes,
                                          std::span<const domain::CloudNoteBlockEntry> blocks,
                                          bool hold_cursor, int64_t now);
Result<AskBookPullSummary> apply_ask_book_scope(
    db::Connection& conn, std::span<const domain::CloudAskBookThreadEntry> threads,
    std::span<const domain::CloudAskBookMessageEntry> messages, bool hold_cursor, int64_t now);
Result<StructuredPullSummary> apply_structured_scope(db::Connection& conn,
                                                     const domain::StructuredScopeEntries& records,
                                                     bool hold_cursor, int64_t now);

// The retry's notice with what its structured, notes and ask-book replays
// changed added, normalised.
domain::CoreDomainChangeBatch new_remote_apply_batch(const DeferredReplayResult& result);

// Retries the parked records and folds the retry into a scope's summary:
// its notice becomes the summary's, its republish keys join the summary's.
template <class Summary>
Status fold_deferred_retry(db::Connection& conn, Summary& summary, int64_t now) {
  const DeferredReplayResult retry = BQ_TRY(retry_deferred_remote_records(conn, now));
  summary.changes = new_remote_apply_batch(retry);
  append_sorted_unique(summary.local_newer_keys, retry.local_newer_keys);
  return {};
}

}  // namespace bq::sync::apply
