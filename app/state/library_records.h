// The JSON reply records of the library commands: tags, bookmarks,
// highlights, book details with reading totals, the highlight page and the
// folder move counts. Keys are written in the order of the field tables and
// an absent value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/rows/books/library_book.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/json/record.h"

namespace bq::db {

// LibraryBook with its stats, BookFolder and BookHighlightWithBook have
// their JSON form beside the record in core/db, highlights and bookmarks in
// core/domain; the shelf and book pages theirs beside their queries.

BQ_JSON_RECORD(BookTag, "BookTag", fields_of<domain::BookTagRecord>(),
               field("sync_status", &BookTag::sync_status),
               field("last_synced_at", &BookTag::last_synced_at, null_when_absent),
               field("last_sync_error", &BookTag::last_sync_error, null_when_absent))

}  // namespace bq::db

namespace bq::app {

// A highlight in a list that spans books: the book's title and author
// follow `book_uuid`.
using BookHighlightListItem = db::BookHighlightWithBook;

struct BookReadingStatsSummary {
  int64_t total_read_seconds = 0;
  int64_t total_estimated_chars = 0;
  int64_t reading_session_count = 0;
  int64_t active_reading_days = 0;
};
BQ_JSON_RECORD(BookReadingStatsSummary, "BookReadingStatsSummary",
               field("total_read_seconds", &BookReadingStatsSummary::total_read_seconds),
               field("total_estimated_chars", &BookReadingStatsSummary::total_estimated_chars),
               field("reading_session_count", &BookReadingStatsSummary::reading_session_count),
               field("active_reading_days", &BookReadingStatsSummary::active_reading_days))

struct BookDetail {
  db::LibraryBook book;
  BookReadingStatsSummary reading_stats;
};
BQ_JSON_RECORD(BookDetail, "BookDetail", field("book", &BookDetail::book),
               field("reading_stats", &BookDetail::reading_stats))

// A cursor page: the items, then where the next page starts.
template <class Item>
struct CursorPage {
  std::vector<Item> items;
  std::optional<std::string> next_cursor;
  bool has_more = false;
  std::string projection_revision;
  uint32_t effective_block_size = 0;
  uint8_t lookahead_block_count = 1;
};

using BookHighlightPage = CursorPage<BookHighlightListItem>;

// The record of a CursorPage instance, under the debug name `Name`.
#define BQ_CURSOR_PAGE_RECORD(Page, Name)                                    \
  BQ_JSON_RECORD(Page, Name, field("items", &Page::items),                   \
                 field("next_cursor", &Page::next_cursor, null_when_absent), \
                 field("has_more", &Page::has_more),                         \
                 field("projection_revision", &Page::projection_revision),   \
                 field("effective_block_size", &Page::effective_block_size), \
                 field("lookahead_block_count", &Page::lookahead_block_count))
BQ_CURSOR_PAGE_RECORD(BookHighlightPage, "BookHighlightPage")

struct FolderAssignmentCounts {
  int64_t affected_count = 0;
  int64_t changed_count = 0;
};
BQ_JSON_RECORD(FolderAssignmentCounts, "FolderAssignmentCounts",
               field("affected_count", &FolderAssignmentCounts::affected_count),
               field("changed_count", &FolderAssignmentCounts::changed_count))

}  // namespace bq::app
