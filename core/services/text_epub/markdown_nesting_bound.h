// The bound on how deep the containers of one line of Markdown nest. Each
// block quote marker ('>') and list marker at the start of a line opens a
// container inside the one before, so a line of a million '>' made a
// million nested quotes: gigabytes of parser nodes, events and their copies
// for a file of a megabyte.
#pragma once

#include <cstddef>
#include <string>

namespace bq::text_epub {

// The container markers of one line that open containers.
inline constexpr std::size_t kMaxLineContainers = 64;

// Blanks, in place, the container markers at the start of each line past
// the first kMaxLineContainers (each of their bytes becomes a space), so
// that what follows them is read inside the last container kept; every
// other byte, and every offset, as it was.
void bound_container_nesting(std::string& text);

}  // namespace bq::text_epub
