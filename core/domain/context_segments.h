// The pieces of context the front end gathers around an AI request: text
// the user wrote, earlier AI answers and book excerpts with their position,
// and the blocks of a section to translate. Both are open records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

enum class AskBookContextKind { kUserText, kAiResponse, kBookExcerpt };
BQ_JSON_ENUM(AskBookContextKind, "AskBookContextKind",
             item(AskBookContextKind::kUserText, "user_text", "UserText"),
             item(AskBookContextKind::kAiResponse, "ai_response", "AiResponse"),
             item(AskBookContextKind::kBookExcerpt, "book_excerpt", "BookExcerpt"))

struct AskBookContextSegment {
  AskBookContextKind kind = AskBookContextKind::kUserText;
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
// Written with all fifteen keys, the absent ones as null.
BQ_JSON_RECORD(AskBookContextSegment, "AskBookContextSegment",
               field("kind", &AskBookContextSegment::kind),
               field("text", &AskBookContextSegment::text),
               field("book_title", &AskBookContextSegment::book_title, null_when_absent),
               field("book_author", &AskBookContextSegment::book_author, null_when_absent),
               field("book_uuid", &AskBookContextSegment::book_uuid, null_when_absent),
               field("chapter_label", &AskBookContextSegment::chapter_label, null_when_absent),
               field("href", &AskBookContextSegment::href, null_when_absent),
               field("cfi_range", &AskBookContextSegment::cfi_range, null_when_absent),
               field("search_hint", &AskBookContextSegment::search_hint, null_when_absent),
               field("locator_json", &AskBookContextSegment::locator_json, null_when_absent),
               field("source_snapshot", &AskBookContextSegment::source_snapshot, null_when_absent),
               field("translation_block_uuid", &AskBookContextSegment::translation_block_uuid,
                     null_when_absent),
               field("translation_block_index", &AskBookContextSegment::translation_block_index,
                     null_when_absent),
               field("translation_text_start_offset",
                     &AskBookContextSegment::translation_text_start_offset, null_when_absent),
               field("translation_text_end_offset",
                     &AskBookContextSegment::translation_text_end_offset, null_when_absent))
inline bool operator==(const AskBookContextSegment& a, const AskBookContextSegment& b) {
  return ::bq::json::equal(a, b);
}

struct ReaderTranslateSectionBlockInput {
  uint32_t block_index = 0;
  std::string source_text;
  std::optional<std::string> previous_text;
  std::optional<std::string> next_text;
};
BQ_JSON_RECORD(ReaderTranslateSectionBlockInput, "ReaderTranslateSectionBlockInput",
               field("block_index", &ReaderTranslateSectionBlockInput::block_index),
               field("source_text", &ReaderTranslateSectionBlockInput::source_text),
               field("previous_text", &ReaderTranslateSectionBlockInput::previous_text,
                     null_when_absent),
               field("next_text", &ReaderTranslateSectionBlockInput::next_text, null_when_absent))

}  // namespace bq::domain
