// Read-only queries about the notes of one book: their summaries, and the
// passages their excerpts quote as markers for the reader.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_block_views.h"

namespace bq::library::notes {

// The book's live notes, newest first, then by uuid descending. The book is
// not looked up: an unknown one has no notes.
Result<std::vector<db::NoteSummary>> list_book_notes(db::Connection& conn,
                                                     std::string_view book_uuid);

// One marker per quoted CFI range, ascending by range; of several excerpts
// quoting one range the one updated last wins.
Result<std::vector<domain::NoteExcerptMarker>> list_note_excerpt_markers(
    db::Connection& conn, std::string_view book_uuid);

}  // namespace bq::library::notes
