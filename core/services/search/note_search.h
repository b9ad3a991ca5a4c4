// Note search: the full-text hits of a note query turned into the notes
// answered to the user, topped up with notes whose book's title or author
// holds the query, each with its preview and its book's title and author.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_list_projection.h"
#include "core/json/record.h"
#include "core/search/query_engine.h"

namespace bq::services::search {

struct NoteSearchItem {
  db::NoteSummary note;
  domain::NoteListItem preview;
  std::optional<std::string> related_book_title;
  std::optional<std::string> related_book_author;
};
BQ_JSON_RECORD(NoteSearchItem, "NoteSearchItem", field("note", &NoteSearchItem::note),
               field("preview", &NoteSearchItem::preview),
               field("related_book_title", &NoteSearchItem::related_book_title, null_when_absent),
               field("related_book_author", &NoteSearchItem::related_book_author, null_when_absent))

// At most `limit` items: the accepted hits in the engine's order (one per
// note, its best hit), then notes whose book's title or author contains the
// query, newest first. With `related_book` only that book's notes. All
// reads run in one read transaction; a blank query reads nothing.
Result<std::vector<NoteSearchItem>> search_notes_by_text(
    db::Connection& conn, const std::vector<bq::search::TextSearchHit>& hits,
    std::string_view query, uint64_t limit, const std::optional<std::string>& related_book);

// True when the lower-cased `text` holds `lowered_needle`.
bool contains_case_insensitive(std::string_view lowered_needle, std::string_view text);

}  // namespace bq::services::search
