// The keyset-paged list of highlights not yet taken into a note, newest
// first, for one book or the whole library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/json/record.h"

namespace bq::library::books {

inline constexpr std::string_view kInvalidHighlightListCursor = "invalid highlight list cursor";
inline constexpr std::string_view kHighlightCursorMismatch =
    "highlight list cursor does not match query";
// Most items a page can hold; the query asks for one more to learn whether another page follows.
inline constexpr uint32_t kHighlightPageBlockSize = 100;
// Handed to the caller with each page; it has no effect on how many rows are read.
inline constexpr uint8_t kHighlightPageLookaheadBlocks = 1;

// The place where a page ended. created_at and uuid together form the sort key from which the next
// page continues.
struct HighlightPageCursor {
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string uuid;
  // Copied from the page's projection_revision, so that a cursor can be matched to the list it
  // came from.
  std::string revision;
};
BQ_JSON_RECORD(HighlightPageCursor, "HighlightPageCursor",
               field("updated_at", &HighlightPageCursor::updated_at),
               field("created_at", &HighlightPageCursor::created_at),
               field("uuid", &HighlightPageCursor::uuid),
               field("revision", &HighlightPageCursor::revision))

struct HighlightPage {
  std::vector<db::BookHighlightWithBook> items;
  // Set exactly when has_more is true, so the last page and an empty one have none.
  std::optional<std::string> next_cursor;
  bool has_more = false;
  // Filled in for an empty page as well.
  std::string projection_revision;
  uint32_t effective_block_size = kHighlightPageBlockSize;
  uint8_t lookahead_block_count = kHighlightPageLookaheadBlocks;
};

// "<book uuid or *>:v2".
std::string highlight_projection_revision(const std::optional<std::string>& book_uuid);
std::string encode_highlight_page_cursor(const HighlightPageCursor& cursor);
Result<HighlightPageCursor> decode_highlight_page_cursor(std::string_view text);

// Without a cursor the list starts at the newest highlight. A cursor made for another book, or for
// the whole library when a book is asked for, fails with kHighlightCursorMismatch.
Result<HighlightPage> list_highlights_page(db::Connection& conn,
                                           const std::optional<std::string>& book_uuid,
                                           const std::optional<std::string>& cursor);

}  // namespace bq::library::books
