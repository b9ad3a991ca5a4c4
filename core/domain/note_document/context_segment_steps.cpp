#include "core/domain/note_document/context_segment_steps.h"

#include "core/utils/text.h"

namespace bq::domain {

namespace {

void trim_optional(std::optional<std::string>& text) {
  if (!text) return;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) {
    text.reset();
  } else {
    text = std::string(trimmed);
  }
}

}  // namespace

std::vector<NoteDocumentContextSegment> note_prompt_context(
    const std::vector<NoteDocumentContextSegment>& segments) {
  std::vector<NoteDocumentContextSegment> kept;
  for (const NoteDocumentContextSegment& segment : segments) {
    const std::string_view text = trim_unicode_whitespace(segment.text);
    if (text.empty()) continue;
    NoteDocumentContextSegment s = segment;
    s.text = std::string(text);
    for (auto* member :
         {&s.book_title, &s.book_author, &s.book_uuid, &s.chapter_label, &s.href, &s.cfi_range,
          &s.search_hint, &s.locator_json, &s.source_snapshot, &s.translation_block_uuid}) {
      trim_optional(*member);
    }
    kept.push_back(std::move(s));
  }
  return kept;
}

}  // namespace bq::domain
