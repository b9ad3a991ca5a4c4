// Read-only views of a note's blocks besides its list projection: the note
// flattened for export and share cards, the excerpt marker the reader puts
// on a quoted passage, the highlight or book an excerpt points to, and the
// excerpt that anchors a question asked from the reader. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/note_document/locator_payload.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/domain/note_document/note_list_projection.h"
#include "core/json/record.h"

namespace bq::domain {

inline constexpr std::string_view kCfiPrefix = "epubcfi(";
inline constexpr size_t kReaderSearchHintChars = 120;

struct FlattenedNoteItem {
  std::string block_uuid;  // empty for a paragraph
  std::string kind;        // "paragraph", a known block type or "unsupported_block"
  std::optional<std::string> block_type;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::optional<std::string> payload_json;

  bool operator==(const FlattenedNoteItem&) const = default;
};

// Paragraphs and blocks in content order. A placeholder whose block is gone
// is a paragraph of its inner HTML; a block of an unknown type, or whose
// payload does not read, is "unsupported_block" with its stored payload.
std::vector<FlattenedNoteItem> flatten_note_blocks_for_export(
    std::string_view content, const std::vector<NoteListBlock>& blocks);

struct NoteExcerptMarker {
  std::string note_uuid;
  std::string block_uuid;
  std::string book_uuid;
  std::string cfi_range;
  std::optional<std::string> highlight_uuid;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  bool operator==(const NoteExcerptMarker&) const = default;
};
BQ_JSON_RECORD(NoteExcerptMarker, "NoteExcerptMarker",
               field("note_uuid", &NoteExcerptMarker::note_uuid),
               field("block_uuid", &NoteExcerptMarker::block_uuid),
               field("book_uuid", &NoteExcerptMarker::book_uuid),
               field("cfi_range", &NoteExcerptMarker::cfi_range),
               field("highlight_uuid", &NoteExcerptMarker::highlight_uuid, null_when_absent),
               field("created_at", &NoteExcerptMarker::created_at),
               field("updated_at", &NoteExcerptMarker::updated_at))

// None unless the payload reads, is no reader-context anchor, has an EPUB
// CFI range, and its book (the excerpt's own, else the note's) is the
// requested one.
std::optional<NoteExcerptMarker> note_excerpt_marker(
    std::string_view note_uuid, std::string_view block_uuid, std::string_view payload_json,
    const std::optional<std::string>& related_book_uuid, std::string_view requested_book_uuid,
    int64_t created_at, int64_t updated_at);

// The excerpt's highlight uuid, collapsed; none when the payload does not
// read or names none.
std::optional<std::string> excerpt_payload_highlight_uuid(std::string_view payload_json);
// The excerpt's book uuid, collapsed, for a block typed exactly
// "book_excerpt" whose payload reads; none otherwise.
std::optional<std::string> book_excerpt_book_uuid(std::string_view block_type,
                                                  std::string_view payload_json);

struct ReaderAskBookBookSnapshot {
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;
};
BQ_JSON_RECORD(ReaderAskBookBookSnapshot, "ReaderAskBookBookSnapshotCommandInput",
               field("book_uuid", &ReaderAskBookBookSnapshot::book_uuid),
               field("title", &ReaderAskBookBookSnapshot::title),
               field("author", &ReaderAskBookBookSnapshot::author))

struct ReaderAskBookContextInput {
  ReaderAskBookBookSnapshot book;
  std::string screen_text;
  std::optional<std::string> follow_up_kind;
  std::optional<std::string> cfi_range;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<std::string> locator_json;
  std::optional<std::string> search_hint;
};
BQ_JSON_RECORD(ReaderAskBookContextInput, "ReaderAskBookContextCommandInput",
               field("book", &ReaderAskBookContextInput::book),
               field("screen_text", &ReaderAskBookContextInput::screen_text),
               field("follow_up_kind", &ReaderAskBookContextInput::follow_up_kind),
               field("cfi_range", &ReaderAskBookContextInput::cfi_range),
               field("href", &ReaderAskBookContextInput::href),
               field("chapter_label", &ReaderAskBookContextInput::chapter_label),
               field("locator_json", &ReaderAskBookContextInput::locator_json),
               field("search_hint", &ReaderAskBookContextInput::search_hint))

// The context segment of a question asked from the reader, and the payload
// of the excerpt that anchors it in the note.
struct ReaderAskBookContext {
  std::string anchor_payload_json;
  NoteDocumentContextSegment runtime_context_segment;
};
BQ_JSON_RECORD(ReaderAskBookContext, "ReaderAskBookContext",
               field("anchor_payload_json", &ReaderAskBookContext::anchor_payload_json),
               field("runtime_context_segment", &ReaderAskBookContext::runtime_context_segment))

Result<ReaderAskBookContext> build_reader_ask_book_context(const ReaderAskBookContextInput& input);
BookExcerptPayload reader_context_anchor_payload(const ReaderAskBookContextInput& input);
// The locator's translation position, kept only with a non-blank block uuid
// (collapsed).
std::optional<LocatorPayload> parse_locator_translation_fields(std::string_view locator_json);

}  // namespace bq::domain
