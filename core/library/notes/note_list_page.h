// The note list: the live notes of the library or of one book, newest
// first, 100 to a page, each with its preview, paged by a keyset cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/library/notes/note_previews.h"

namespace bq::library::notes {

inline constexpr std::string_view kInvalidNoteListCursor = "invalid note list cursor";
inline constexpr std::string_view kNoteListCursorMismatch = "note list cursor does not match query";
// Written into new cursors and reported with each page.
inline constexpr std::string_view kNoteListRevision = "notes-v2";
// The query limit, the cut of the page and the reported block size all come from this value.
inline constexpr uint32_t kNoteListPageSize = 100;

// The place where a page ended plus the filter it was made for. The creation time and uuid
// continue the query and the book must match the request; updated_at is carried along but does not
// affect paging.
struct NotePageCursor {
  // Empty stands for the list of the whole library.
  std::optional<std::string> related_book_uuid;
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string note_uuid;
  std::string revision;
};
// A cursor without updated_at still decodes, one without created_at does not. Cursors are also
// accepted as arrays in this field order, so reordering the fields changes how those are read.
BQ_JSON_RECORD(NotePageCursor, "NotePageCursor",
               field("related_book_uuid", &NotePageCursor::related_book_uuid, null_when_absent),
               field("updated_at", &NotePageCursor::updated_at, defaulted),
               field("created_at", &NotePageCursor::created_at),
               field("note_uuid", &NotePageCursor::note_uuid),
               field("revision", &NotePageCursor::revision))

struct NotePage {
  std::vector<NotePageItem> items;
  // Set exactly when has_more is true.
  std::optional<std::string> next_cursor;
  bool has_more = false;
  std::string projection_revision{kNoteListRevision};
  uint32_t effective_block_size = kNoteListPageSize;
  // Stands for the one extra row that list_note_page asks for; the query adds that 1 itself, so
  // the two must change together.
  uint8_t lookahead_block_count = 1;
};
BQ_JSON_RECORD(NotePage, "NoteListPage", field("items", &NotePage::items),
               field("next_cursor", &NotePage::next_cursor, null_when_absent),
               field("has_more", &NotePage::has_more),
               field("projection_revision", &NotePage::projection_revision),
               field("effective_block_size", &NotePage::effective_block_size),
               field("lookahead_block_count", &NotePage::lookahead_block_count))

std::string encode_note_page_cursor(const NotePageCursor& cursor);

// Runs its own read transaction.
Result<NotePage> list_note_page(db::Connection& conn, const std::optional<std::string>& book_uuid,
                                const std::optional<std::string>& cursor);

}  // namespace bq::library::notes
