// Note writes with what follows their commit: the note's documents in the
// full-text index are replaced or removed. A committed change is never
// reported as failed: when the index write fails, the failure is logged and
// the rebuild-required marker is left so that the maintenance pass indexes
// the notes again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/library/notes/note_transactions.h"
#include "core/search/search_index_store.h"

namespace bq::services::notes {

using library::notes::NoteInput;
using library::notes::NoteSaveOutcome;
using library::notes::ThoughtNoteDeletion;

Result<NoteSaveOutcome> store_note_document(db::Connection& conn,
                                            bq::search::SearchIndexHandle& index,
                                            const std::optional<std::string>& note_uuid,
                                            NoteInput input, bool replace_blocks, int64_t now);

Result<domain::CoreDomainChangeBatch> delete_note_records(db::Connection& conn,
                                                          bq::search::SearchIndexHandle& index,
                                                          std::string_view note_uuid, int64_t now);

Result<ThoughtNoteDeletion> delete_thought_note_records(db::Connection& conn,
                                                        bq::search::SearchIndexHandle& index,
                                                        std::string_view note_uuid, int64_t now);

// Rebuilds the note's documents from the database and replaces them in the
// index; a failure is logged and leaves the rebuild marker.
void reindex_note_after_commit(db::Connection& conn, bq::search::SearchIndexHandle& index,
                               std::string_view note_uuid);

}  // namespace bq::services::notes
