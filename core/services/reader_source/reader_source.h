// The file the reader reads for a book: its stored source, or for plain
// text and Markdown the EPUB converted from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/books/text_epub_revision_rows.h"

namespace bq::reader_source {

inline constexpr std::string_view kTextHeadingRegexKey = "import.text_heading_regex";

struct ReaderBookBundle {
  db::LibraryBook book;
  db::TextEpubConverterRevision revision = db::TextEpubConverterRevision::kV3;
  // The stored heading pattern setting; none when it was never set.
  std::optional<std::string> heading_pattern;
};

Result<ReaderBookBundle> load_reader_book_bundle(db::Connection& conn, const db::LibraryBook& book);

Result<std::filesystem::path> resolve_reader_source_path(const std::filesystem::path& app_dir,
                                                         const ReaderBookBundle& bundle);

Result<std::filesystem::path> load_reader_book_source(db::Connection& conn,
                                                      const std::filesystem::path& app_dir,
                                                      const db::LibraryBook& book);

}  // namespace bq::reader_source
