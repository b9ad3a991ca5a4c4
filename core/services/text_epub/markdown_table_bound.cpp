#include "core/services/text_epub/markdown_table_bound.h"

#include <algorithm>

namespace bq::text_epub {
namespace {

// A line that may be a table's delimiter row, with what may stand before it
// (block quote markers, a list item's marker): only these characters, with
// a '-' and a '|'.
bool may_be_delimiter_row(std::string_view line) {
  bool dash = false, pipe = false;
  for (char c : line) {
    if (c == '-') {
      dash = true;
    } else if (c == '|') {
      pipe = true;
    } else if (std::string_view(" \t\r:>*+.)0123456789").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return dash && pipe;
}

// A line that ends a table: nothing but white space and quote markers.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r>") == std::string_view::npos;
}

std::size_t pipes(std::string_view line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'));
}

std::size_t row_work(std::size_t row_pipes) {
  return row_pipes > kWideTableRowPipes ? row_pipes * row_pipes : 0;
}

// Makes the delimiter row `line`, which starts at `start` of `out`, no
// delimiter row.
void unmake_delimiter_row(std::string& out, std::size_t start, std::string_view line) {
  const std::size_t first_pipe = line.find('|');
  std::size_t dash = line.find('-', first_pipe);
  if (dash == std::string_view::npos) dash = line.find('-');
  out[start + dash] = '=';
}

}  // namespace

std::string bound_table_completion(std::string_view text) {
  std::string out(text);
  std::size_t completed = 0;
  std::size_t held = 0;
  std::size_t wide_work = 0;
  std::size_t header_pipes = 0;  // of the line before the one read
  std::size_t start = 0;
  const auto line_at = [&](std::size_t from) {
    const std::size_t end = text.find('\n', from);
    return text.substr(from, end == std::string_view::npos ? text.npos : end - from);
  };
  while (start < text.size()) {
    const std::string_view line = line_at(start);
    std::size_t next = start + line.size() + 1;
    if (!may_be_delimiter_row(line)) {
      header_pipes = pipes(line);
      start = next;
      continue;
    }
    // At most one column more than the row's pipes; a body row has at
    // least one cell, and one fewer than its pipes when it is framed.
    const std::size_t columns = pipes(line) + 1;
    std::size_t cells = 0;
    std::size_t table_cells = columns;  // the header's
    std::size_t work = row_work(header_pipes) + row_work(pipes(line));
    std::size_t last_pipes = pipes(line);
    while (next < text.size()) {
      const std::string_view row = line_at(next);
      if (is_blank(row)) break;
      last_pipes = pipes(row);
      const std::size_t written = std::max<std::size_t>(1, last_pipes > 0 ? last_pipes - 1 : 0);
      if (written < columns) cells += columns - written;
      table_cells += std::max(columns, written);
      work += row_work(last_pipes);
      next += row.size() + 1;
    }
    if (cells > kMaxCompletedTableCells - completed || table_cells > kMaxTableCells - held ||
        work > kMaxWideTableRowWork - wide_work) {
      unmake_delimiter_row(out, start, line);
      // The rows now continue the paragraph, whose last line a later
      // delimiter row would make a table's header.
      for (std::size_t at = start + line.size() + 1; at < next;) {
        const std::string_view row = line_at(at);
        if (may_be_delimiter_row(row)) unmake_delimiter_row(out, at, row);
        at += row.size() + 1;
      }
    } else {
      completed += cells;
      held += table_cells;
      wide_work += work;
    }
    header_pipes = last_pipes;
    start = next;
  }
  return out;
}

}  // namespace bq::text_epub
