// The thoughts timeline: notes and highlights, newest first, 50 to a page,
// optionally of one book, of one kind, or grouped so that each book is one
// entry with its number of thoughts. Highlights that a live note quotes
// appear through that note only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/json/record.h"
#include "core/library/notes/note_previews.h"

namespace bq::library::notes {

inline constexpr std::string_view kThoughtsCursorMismatch = "thoughts cursor does not match query";
inline constexpr size_t kThoughtsPageSize = 50;

struct ThoughtsQuery {
  std::optional<std::string> book_uuid;
  bool group_by_book = false;
  bool show_notes = false;
  bool show_highlights = false;

  bool operator==(const ThoughtsQuery&) const = default;
};
BQ_JSON_RECORD(ThoughtsQuery, "ThoughtsQuery",
               field("book_uuid", &ThoughtsQuery::book_uuid, null_when_absent),
               field("group_by_book", &ThoughtsQuery::group_by_book),
               field("show_notes", &ThoughtsQuery::show_notes),
               field("show_highlights", &ThoughtsQuery::show_highlights))

struct ThoughtsCursor {
  uint8_t version = 1;
  ThoughtsQuery query;
  int64_t timestamp = 0;
  std::string kind;
  std::string uuid;
};
BQ_JSON_RECORD(ThoughtsCursor, "Cursor", field("version", &ThoughtsCursor::version),
               field("query", &ThoughtsCursor::query),
               field("timestamp", &ThoughtsCursor::timestamp), field("kind", &ThoughtsCursor::kind),
               field("uuid", &ThoughtsCursor::uuid))

struct ThoughtsBookGroup {
  db::LibraryBook book;
  int64_t timestamp = 0;
  uint64_t thought_count = 0;
};
BQ_JSON_RECORD(ThoughtsBookGroup, "ThoughtsBookGroup", field("book", &ThoughtsBookGroup::book),
               field("timestamp", &ThoughtsBookGroup::timestamp),
               field("thought_count", &ThoughtsBookGroup::thought_count))

struct ThoughtsPage {
  // Not in feed order; the highlights and books are.
  std::vector<NotePageItem> notes;
  std::vector<db::BookHighlightWithBook> highlights;
  std::vector<ThoughtsBookGroup> books;
  std::optional<std::string> next_cursor;
  bool has_more = false;
};
BQ_JSON_RECORD(ThoughtsPage, "ThoughtsPage", field("notes", &ThoughtsPage::notes),
               field("highlights", &ThoughtsPage::highlights), field("books", &ThoughtsPage::books),
               field("next_cursor", &ThoughtsPage::next_cursor, null_when_absent),
               field("has_more", &ThoughtsPage::has_more))

std::string encode_thoughts_cursor(const ThoughtsQuery& query, int64_t timestamp,
                                   std::string_view kind, std::string_view uuid);

// Runs its own read transaction. A cursor is checked against the query
// before the database is read.
Result<ThoughtsPage> list_thoughts_feed_page(db::Connection& conn, const ThoughtsQuery& query,
                                             const std::optional<std::string>& cursor);

}  // namespace bq::library::notes
