// The bound on the empty cells the Markdown parser adds to a table: a row
// with fewer cells than the table's delimiter row is completed with empty
// ones, so a delimiter row of thousands of columns over rows of a few bytes
// each made billions of cells of a file of a megabyte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bq::text_epub {

// Empty cells the tables of one text may be completed with, counted as a
// bound from the lines' pipes.
inline constexpr std::size_t kMaxCompletedTableCells = std::size_t{1} << 16;

// The text with the delimiter row of each table that would take the
// completed cells past the bound made no delimiter row (its first '-' after
// a '|' becomes '='), so that the table stays text; every other byte, and
// every offset, as it was.
std::string bound_table_completion(std::string_view text);

}  // namespace bq::text_epub
