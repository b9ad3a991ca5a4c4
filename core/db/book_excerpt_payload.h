// The payload of a "book_excerpt" note block, as far as the highlight links
// need it: read from and written back to the block's JSON text with every
// member of the record kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::db {

struct BookExcerptBookRef {
  std::string link_state;
  std::optional<std::string> book_uuid;
  std::optional<std::string> title_snapshot;
  std::optional<std::string> author_snapshot;

  bool operator==(const BookExcerptBookRef&) const = default;
};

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

  bool operator==(const BookExcerptPayload&) const = default;
};

// Fails when the text is not a JSON object of the payload's shape. Keys the
// record does not define are ignored.
Result<BookExcerptPayload> parse_book_excerpt_payload(std::string_view json_text);
// Compact JSON with every member in declaration order, absent ones as null.
Result<std::string> serialize_book_excerpt_payload(const BookExcerptPayload& payload);

}  // namespace bq::db
