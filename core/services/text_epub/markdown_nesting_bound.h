// The bound on how deep the containers of one line of Markdown nest. Each
// block quote marker ('>') and list marker at the start of a line opens a
// container inside the one before, so a line of a million '>' made a
// million nested quotes: gigabytes of parser nodes, events and their copies
// for a file of a megabyte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/services/text_epub/markdown_events.h"

namespace bq::text_epub {

// The container markers of one line that open containers.
inline constexpr std::size_t kMaxLineContainers = 64;

// Blanks, in place, the container markers at the start of each line past
// the first kMaxLineContainers (each of their bytes becomes a space), so
// that what follows them is read inside the last container kept; every
// other byte, and every offset, as it was.
void bound_container_nesting(std::string& text);

// The elements the events of one chapter may nest. Lines of growing
// indentation nest a list in the item before it line after line, past what
// the reader's XML parser reads (a chapter 3000 lists deep did not open),
// and each level of a list or quote is indented: past a few, its text
// stands a letter to a line. Blocks (lists, items, quotes, notes) nest at
// most kMaxBlockNesting elements deep; emphasis, strike-through and links
// inside them at most kMaxEventNesting in all.
inline constexpr std::size_t kMaxBlockNesting = 16;
inline constexpr std::size_t kMaxEventNesting = 64;

// Drops, in place, the start and end of each list, item, quote, footnote
// definition, emphasis, strike-through and link that would open past those
// bounds, so that its content reads inside the last element kept; the text
// of an item so dropped is written as a paragraph of its own (a line per
// item, as in a flat list). Every text is kept.
void flatten_event_nesting(std::vector<MdEvent>& events);

}  // namespace bq::text_epub
