/*
 * Runs the database write for a note first and touches the search index only once that has
 * succeeded. A save builds the note's documents again from the stored rows, a deletion drops them,
 * and both hand an index failure to one helper that logs it and asks for a reindex. Callers
 * therefore see errors from the database step alone.
 */
#include "core/services/notes/note_saving.h"

#include <fmt/format.h>

#include "core/search/index_operations.h"
#include "core/services/search/note_index_documents.h"
#include "core/utils/log.h"

namespace bq::services::notes {

namespace {

// Returns nothing, so no caller can turn an index error into a failed save. The reindex request
// makes up for the write that was lost.
void index_write_failed(bq::search::SearchIndexHandle& index, std::string_view what,
                        std::string_view note_uuid, const Error& error) {
  log::warn("Note search {} failed for {}: {}", what, note_uuid, error.display());
  bq::search::require_note_reindex(index);
}

}  // namespace

void reindex_note_after_commit(db::Connection& conn, bq::search::SearchIndexHandle& index,
                               std::string_view note_uuid) {
  auto docs = search::build_note_search_documents(conn, note_uuid);
  // Failing to read the note back counts like a failed write, since either way the index may still
  // hold the previous text.
  if (!docs) return index_write_failed(index, "indexing", note_uuid, docs.error());
  if (auto st = bq::search::index_note_search_documents(index, note_uuid, *docs); !st) {
    index_write_failed(index, "indexing", note_uuid, st.error());
  }
}

Result<NoteSaveOutcome> store_note_document(db::Connection& conn,
                                            bq::search::SearchIndexHandle& index,
                                            const std::optional<std::string>& note_uuid,
                                            NoteInput input, bool replace_blocks, int64_t now) {
  auto outcome = BQ_TRY(library::notes::save_note_document_rows(conn, note_uuid, std::move(input),
                                                                replace_blocks, now));
  // The uuid comes from the outcome because note_uuid is empty for a new note. An unchanged save
  // skips the index and so cannot leave a marker either.
  if (outcome.changed) reindex_note_after_commit(conn, index, outcome.detail.note.uuid);
  return outcome;
}

namespace {

void remove_after_commit(bq::search::SearchIndexHandle& index, std::string_view note_uuid) {
  if (auto st = bq::search::remove_note_from_search_index(index, note_uuid); !st) {
    index_write_failed(index, "removal", note_uuid, st.error());
  }
}

}  // namespace

Result<domain::CoreDomainChangeBatch> delete_note_records(db::Connection& conn,
                                                          bq::search::SearchIndexHandle& index,
                                                          std::string_view note_uuid, int64_t now) {
  auto batch = BQ_TRY(library::notes::delete_note_rows(conn, note_uuid, now));
  // Has to follow the row deletion: in the other order, a failed delete would leave a live note
  // that search cannot find.
  remove_after_commit(index, note_uuid);
  return batch;
}

Result<ThoughtNoteDeletion> delete_thought_note_records(db::Connection& conn,
                                                        bq::search::SearchIndexHandle& index,
                                                        std::string_view note_uuid, int64_t now) {
  auto deletion = BQ_TRY(library::notes::delete_thought_note_rows(conn, note_uuid, now));
  remove_after_commit(index, note_uuid);
  return deletion;
}

}  // namespace bq::services::notes
