/*
 * Prepares note segments for a prompt by dropping the blank ones and trimming the texts of the
 * rest, in their original order.
 */
#include "core/domain/note_document/context_segment_steps.h"

#include "core/utils/text.h"

namespace bq::domain {

std::vector<NoteDocumentContextSegment> note_prompt_context(
    const std::vector<NoteDocumentContextSegment>& segments) {
  std::vector<NoteDocumentContextSegment> kept;
  for (const NoteDocumentContextSegment& segment : segments) {
    const std::string_view text = trim_unicode_whitespace(segment.text);
    if (text.empty()) continue;
    // Works on a copy, as the caller's segments must stay unchanged; blank ones were skipped
    // before this cost.
    NoteDocumentContextSegment s = segment;
    s.text = std::string(text);
    // The pointers refer to the copy's members, so each is replaced in place before the move
    // below.
    for (auto* member :
         {&s.book_title, &s.book_author, &s.book_uuid, &s.chapter_label, &s.href, &s.cfi_range,
          &s.search_hint, &s.locator_json, &s.source_snapshot, &s.translation_block_uuid}) {
      *member = trimmed_or_none(*member);
    }
    kept.push_back(std::move(s));
  }
  return kept;
}

}  // namespace bq::domain
