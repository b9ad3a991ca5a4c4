// The pictures a book's SVG builds out of copies of its own parts, bounded
// before the web view draws them. A `<use>` element draws a copy of the
// element it names, and the copy's own `<use>` elements draw copies in
// turn: ten of them at each of nine levels, a few hundred bytes, make a
// billion elements, and the web view builds them all on the reader page's
// thread, which stops answering while its memory grows by gigabytes a
// second. A document or SVG file whose `<use>` elements would make more
// copies than the bound is served without them: its text and the rest of
// its pictures stay, the pictures built of copies lose them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq::reader_resource {

// The most elements the copies of a document's `<use>` elements may hold
// in all. A map or a diagram drawn with a few symbols used thousands of
// times stays far below it; the web view builds this many in well under a
// second.
inline constexpr std::uint64_t kMostUseCopies = 100'000;

// The text of an XML or HTML document (an SVG file, or a book's page that
// holds SVG) with its `<use>` elements blanked out (each replaced by as
// many spaces, so that the rest keeps its place and a part of the file
// read by its range is the same part) when the copies they make would hold
// more than `bound` elements; none when they hold fewer, or the text has
// no `<use>` element. A reference that loops back into itself makes no
// copy, as the web view draws none for it.
std::optional<std::string> without_runaway_uses(std::string_view text,
                                                std::uint64_t bound = kMostUseCopies);

}  // namespace bq::reader_resource
