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

struct HighlightPageItem {
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string uuid;
  std::string book_uuid;
  std::string book_title;
  std::optional<std::string> book_author;
  std::string source_type;
  std::optional<std::string> source_id;
  std::optional<std::string> locator_json;
  std::optional<std::string> cfi_range;
  std::string text;
  std::string color;
  std::string style;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
};
BQ_JSON_RECORD(HighlightPageItem, "HighlightPageItem",
               field("created_at", &HighlightPageItem::created_at),
               field("updated_at", &HighlightPageItem::updated_at),
               field("deleted_at", &HighlightPageItem::deleted_at, null_when_absent),
               field("uuid", &HighlightPageItem::uuid),
               field("book_uuid", &HighlightPageItem::book_uuid),
               field("book_title", &HighlightPageItem::book_title),
               field("book_author", &HighlightPageItem::book_author, null_when_absent),
               field("source_type", &HighlightPageItem::source_type),
               field("source_id", &HighlightPageItem::source_id, null_when_absent),
               field("locator_json", &HighlightPageItem::locator_json, null_when_absent),
               field("cfi_range", &HighlightPageItem::cfi_range, null_when_absent),
               field("text", &HighlightPageItem::text), field("color", &HighlightPageItem::color),
               field("style", &HighlightPageItem::style),
               field("href", &HighlightPageItem::href, null_when_absent),
               field("chapter_label", &HighlightPageItem::chapter_label, null_when_absent))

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
