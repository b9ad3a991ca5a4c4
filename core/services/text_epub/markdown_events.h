// Markdown as a flat list of parser events (cmark-gfm with the table,
// strikethrough, task-list and optionally footnote extensions), and their
// rendering as an XHTML fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bq::text_epub {

enum class MdTag : std::uint8_t {
  kParagraph,
  kHeading,
  kBlockQuote,
  kCodeBlock,
  kHtmlBlock,
  kList,
  kItem,
  kFootnoteDefinition,
  kTable,
  kTableHead,
  kTableRow,
  kTableCell,
  kEmphasis,
  kStrong,
  kStrikethrough,
  kLink,
  kImage,
};

enum class MdEventKind : std::uint8_t {
  kStart,
  kEnd,
  kText,
  kCode,
  kHtml,
  kInlineHtml,
  kFootnoteReference,
  kSoftBreak,
  kHardBreak,
  kRule,
  kTaskListMarker,
};

enum class MdAlignment : std::uint8_t { kNone, kLeft, kCenter, kRight };

// A table of a hundred thousand cells makes some 300000 events: the small
// fields stand together.
struct MdEvent {
  MdEventKind kind = MdEventKind::kText;
  MdTag tag = MdTag::kParagraph;  // for start and end events
  bool ordered = false;           // list
  bool checked = false;           // task-list marker
  int level = 0;                  // heading level
  std::uint64_t start = 1;        // ordered list start number
  // Text, code, HTML, footnote label, link or image destination, code info.
  std::string text;
  std::string title;  // link or image title
  std::vector<MdAlignment> alignments;
  // Source byte range; both 0 when unknown.
  std::size_t source_begin = 0;
  std::size_t source_end = 0;
};

// Parses the whole text; footnote definitions stay where they were written.
std::vector<MdEvent> parse_markdown_events(std::string_view text, bool footnotes);

std::string render_markdown_events(const std::vector<MdEvent>& events);

}  // namespace bq::text_epub
