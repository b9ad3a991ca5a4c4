// What a piece of AI context holds besides its kind: its text and, for a
// passage of a book, which book and where in it. The ask-book request's
// segments and a rich note's stored segments are this record led by a kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

struct ContextSegmentSource {
  std::string text;
  std::optional<std::string> book_title;
  std::optional<std::string> book_author;
  std::optional<std::string> book_uuid;
  std::optional<std::string> chapter_label;
  std::optional<std::string> href;
  std::optional<std::string> cfi_range;
  std::optional<std::string> search_hint;
  // A locator as JSON text, kept as a string.
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> translation_block_uuid;
  std::optional<int64_t> translation_block_index;
  std::optional<int64_t> translation_text_start_offset;
  std::optional<int64_t> translation_text_end_offset;
};
// The absent values are written as null.
BQ_JSON_RECORD(ContextSegmentSource, "ContextSegmentSource",
               field("text", &ContextSegmentSource::text),
               field("book_title", &ContextSegmentSource::book_title, null_when_absent),
               field("book_author", &ContextSegmentSource::book_author, null_when_absent),
               field("book_uuid", &ContextSegmentSource::book_uuid, null_when_absent),
               field("chapter_label", &ContextSegmentSource::chapter_label, null_when_absent),
               field("href", &ContextSegmentSource::href, null_when_absent),
               field("cfi_range", &ContextSegmentSource::cfi_range, null_when_absent),
               field("search_hint", &ContextSegmentSource::search_hint, null_when_absent),
               field("locator_json", &ContextSegmentSource::locator_json, null_when_absent),
               field("source_snapshot", &ContextSegmentSource::source_snapshot, null_when_absent),
               field("translation_block_uuid", &ContextSegmentSource::translation_block_uuid,
                     null_when_absent),
               field("translation_block_index", &ContextSegmentSource::translation_block_index,
                     null_when_absent),
               field("translation_text_start_offset",
                     &ContextSegmentSource::translation_text_start_offset, null_when_absent),
               field("translation_text_end_offset",
                     &ContextSegmentSource::translation_text_end_offset, null_when_absent))

}  // namespace bq::domain
