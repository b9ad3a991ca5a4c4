// The pieces of context the front end gathers around an AI request: text
// the user wrote, earlier AI answers and book excerpts with their position,
// and the blocks of a section to translate. Both are open records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/domain/context_segment_source.h"
#include "core/json/record.h"

namespace bq::domain {

enum class AskBookContextKind { kUserText, kAiResponse, kBookExcerpt };
BQ_JSON_ENUM(AskBookContextKind, "AskBookContextKind",
             item(AskBookContextKind::kUserText, "user_text", "UserText"),
             item(AskBookContextKind::kAiResponse, "ai_response", "AiResponse"),
             item(AskBookContextKind::kBookExcerpt, "book_excerpt", "BookExcerpt"))

struct AskBookContextSegment : ContextSegmentSource {
  AskBookContextKind kind = AskBookContextKind::kUserText;
};
// Written with all fifteen keys, the kind first, the absent ones as null.
BQ_JSON_RECORD(AskBookContextSegment, "AskBookContextSegment",
               field("kind", &AskBookContextSegment::kind), fields_of<ContextSegmentSource>())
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
