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

// The parser's time for a table row grows with the square of the row's
// cells: a table of 200 rows of 5000 cells (2 MB) took 6 s to read. Rows
// of more than kWideTableRowPipes pipes count the square of their pipes,
// and the tables of one text may count kMaxWideTableRowWork in all (about
// a tenth of a second of the parser's time).
inline constexpr std::size_t kWideTableRowPipes = 64;
inline constexpr std::size_t kMaxWideTableRowWork = std::size_t{1} << 27;

// Cells the tables of one text may hold in all: each costs the parser's node
// and the converter's events some hundreds of bytes: a table of a million
// cells took 1.6 GB to convert.
inline constexpr std::size_t kMaxTableCells = std::size_t{1} << 17;

// The text with the delimiter row of each table that would take the
// completed cells, the cells or the wide rows' count past its bound made no delimiter
// row (its first '-' after a '|' becomes '='), and so every line of the
// table's rows that could be one, so that the table stays text; every
// other byte, and every offset, as it was.
std::string bound_table_completion(std::string_view text);

}  // namespace bq::text_epub
