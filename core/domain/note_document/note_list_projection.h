// The compact list form of a note that every note list shows instead of its
// content: up to three preview nodes from the start of the note, a phase,
// and fingerprints of what the preview was computed from. Computed on demand
// and never stored; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {

inline constexpr size_t kNoteListNodeLimit = 3;
inline constexpr size_t kNoteListTextLimit = 420;
inline constexpr size_t kNoteListLabelLimit = 120;

// One block row as the projection reads it.
struct NoteListBlock {
  std::string block_uuid;
  std::string block_type;
  std::string payload_json;
  int64_t updated_at = 0;
};

struct NoteListNode {
  std::string id;
  std::string kind;
  std::string state;
  std::string text_format;
  std::optional<std::string> label;
  std::string text;
  std::optional<std::string> line_color;
  std::optional<std::string> source_book_uuid;
  std::optional<std::string> chapter_label;

  bool operator==(const NoteListNode&) const = default;
};
BQ_JSON_RECORD(NoteListNode, "NoteListProjectionNode", field("id", &NoteListNode::id),
               field("kind", &NoteListNode::kind), field("state", &NoteListNode::state),
               field("text_format", &NoteListNode::text_format),
               field("label", &NoteListNode::label, null_when_absent),
               field("text", &NoteListNode::text),
               field("line_color", &NoteListNode::line_color, null_when_absent),
               field("source_book_uuid", &NoteListNode::source_book_uuid, null_when_absent),
               field("chapter_label", &NoteListNode::chapter_label, null_when_absent))

struct NoteListItem {
  std::string source_revision;
  std::string phase;
  std::string revision;
  std::vector<NoteListNode> nodes;

  bool operator==(const NoteListItem&) const = default;
};
BQ_JSON_RECORD(NoteListItem, "NoteListProjection",
               field("source_revision", &NoteListItem::source_revision),
               field("phase", &NoteListItem::phase), field("revision", &NoteListItem::revision),
               field("nodes", &NoteListItem::nodes))

// `pending` lets placeholders of blocks that have no row yet (a note still
// being edited) show as pending nodes. Never fails.
NoteListItem project_note_list_item(std::string_view note_type, std::string_view content,
                                    const std::vector<NoteListBlock>& blocks, bool pending);

std::string note_paragraph_fingerprint(std::string_view html);

// A long paragraph's HTML cut to 420 clusters of text, keeping only the five
// inline formats (bold, italic, underline, strike-through, line break)
// balanced, with "..." before the closing tags.
std::string preview_html_truncation(std::string_view html);
// A long answer's Markdown cut to 420 clusters, closing the emphasis and
// code markers still open after "...".
std::string preview_markdown_truncation(std::string_view text);

}  // namespace bq::domain
