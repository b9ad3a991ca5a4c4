// The reply of the highlight page: items keyed in the page's own order
// (times first, then the highlight with its book's title and author).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/library/books/highlight_page.h"

namespace bq::app::commands {

// The times first, then the rest of the highlight with its book, up to the
// times (two fields later in BookHighlightWithBook than in BookHighlight).
struct HighlightPageItem : db::BookHighlightWithBook {};
BQ_JSON_RECORD(
    HighlightPageItem, "HighlightPageItem",
    fields_of<db::BookHighlight, domain::kHighlightCreatedField>(&HighlightPageItem::highlight),
    fields_of<db::BookHighlightWithBook, 0, domain::kHighlightCreatedField + 2>())

struct HighlightPageReply {
  std::vector<HighlightPageItem> items;
  std::optional<std::string> next_cursor;
  bool has_more = false;
  std::string projection_revision;
  uint32_t effective_block_size = 0;
  uint8_t lookahead_block_count = 0;
};
BQ_JSON_RECORD(HighlightPageReply, "HighlightPageReply", field("items", &HighlightPageReply::items),
               field("next_cursor", &HighlightPageReply::next_cursor, null_when_absent),
               field("has_more", &HighlightPageReply::has_more),
               field("projection_revision", &HighlightPageReply::projection_revision),
               field("effective_block_size", &HighlightPageReply::effective_block_size),
               field("lookahead_block_count", &HighlightPageReply::lookahead_block_count))

HighlightPageReply highlight_page_reply(const library::books::HighlightPage& page);

}  // namespace bq::app::commands
