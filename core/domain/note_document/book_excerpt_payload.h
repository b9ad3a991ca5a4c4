// The payload of a "book_excerpt" note block: the excerpt, its locator and
// the book it came from (kept as snapshots when the book is gone), read from
// and written to the block's JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

struct BookExcerptBookRef {
  std::string link_state;
  std::optional<std::string> book_uuid;
  std::optional<std::string> title_snapshot;
  std::optional<std::string> author_snapshot;
};
BQ_JSON_RECORD(BookExcerptBookRef, "BookExcerptBookRef",
               field("link_state", &BookExcerptBookRef::link_state),
               field("book_uuid", &BookExcerptBookRef::book_uuid, null_when_absent),
               field("title_snapshot", &BookExcerptBookRef::title_snapshot, null_when_absent),
               field("author_snapshot", &BookExcerptBookRef::author_snapshot, null_when_absent))
inline bool operator==(const BookExcerptBookRef& a, const BookExcerptBookRef& b) {
  return ::bq::json::equal(a, b);
}

struct BookExcerptPayload {
  int32_t version = 1;
  std::string block_kind;
  BookExcerptBookRef book_ref;
  std::string excerpt_text;
  std::optional<std::string> cfi_range;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<std::string> locator_label;
  std::optional<std::string> search_hint;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> highlight_uuid;
  std::optional<std::string> translation_block_uuid;
  std::optional<int64_t> translation_block_index;
  std::optional<int64_t> translation_text_start_offset;
  std::optional<int64_t> translation_text_end_offset;
  std::optional<std::string> line_color;
  std::optional<std::string> source_role;
};
BQ_JSON_RECORD(BookExcerptPayload, "BookExcerptPayload",
               field("version", &BookExcerptPayload::version),
               field("block_kind", &BookExcerptPayload::block_kind),
               field("book_ref", &BookExcerptPayload::book_ref),
               field("excerpt_text", &BookExcerptPayload::excerpt_text),
               field("cfi_range", &BookExcerptPayload::cfi_range, null_when_absent),
               field("href", &BookExcerptPayload::href, null_when_absent),
               field("chapter_label", &BookExcerptPayload::chapter_label, null_when_absent),
               field("locator_label", &BookExcerptPayload::locator_label, null_when_absent),
               field("search_hint", &BookExcerptPayload::search_hint, null_when_absent),
               field("locator_json", &BookExcerptPayload::locator_json, null_when_absent),
               field("source_snapshot", &BookExcerptPayload::source_snapshot, null_when_absent),
               field("highlight_uuid", &BookExcerptPayload::highlight_uuid, null_when_absent),
               field("translation_block_uuid", &BookExcerptPayload::translation_block_uuid,
                     null_when_absent),
               field("translation_block_index", &BookExcerptPayload::translation_block_index,
                     null_when_absent),
               field("translation_text_start_offset",
                     &BookExcerptPayload::translation_text_start_offset, null_when_absent),
               field("translation_text_end_offset",
                     &BookExcerptPayload::translation_text_end_offset, null_when_absent),
               field("line_color", &BookExcerptPayload::line_color, null_when_absent),
               field("source_role", &BookExcerptPayload::source_role, null_when_absent))
inline bool operator==(const BookExcerptPayload& a, const BookExcerptPayload& b) {
  return ::bq::json::equal(a, b);
}

// Fails when the text is not a JSON object of the payload's shape; keys the
// record does not define are ignored.
Result<BookExcerptPayload> parse_book_excerpt_payload(std::string_view text);
// Compact JSON in canonical form, every member in declaration order and the
// absent ones as null; never fails for any field values.
Result<std::string> write_book_excerpt_payload(const BookExcerptPayload& payload);

}  // namespace bq::domain
