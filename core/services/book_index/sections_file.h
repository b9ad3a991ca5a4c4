// The extracted sections file (one section record per line, compact JSON)
// and the pass that gives every section of a PDF its page target, title,
// snapshot and locator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/section_manifest.h"
#include "core/utils/error.h"

namespace bq::book_index {

using domain::BookSectionExtraction;
using domain::deserialize_book_section_extraction;
using domain::serialize_book_section_extraction;

inline constexpr std::string_view kPendingBookLabel = "pending-book";

// What one index attempt hands to text extraction.
struct BookExtractionRequest {
  std::string app_directory;
  std::string source_path;
  std::optional<std::string> book_uuid;
  std::optional<std::string> source_digest;
  std::optional<std::string> original_file_name;
  std::optional<std::string> title;
  std::optional<std::string> author;
};

void normalize_pdf_section(std::string_view label, BookSectionExtraction& section);

// The normalised extension of the original file name, or of the source path
// when the name has none.
std::string extraction_source_extension(const BookExtractionRequest& request);

// True when the original file name (or, without an extension, the source
// path) names a PDF.
bool is_pdf_extraction_source(const BookExtractionRequest& request);

// For a PDF source: normalises the sections in memory and rewrites the
// sections file (when one is named and exists) through a staged file.
// Other sources are left alone.
Status write_extracted_sections(const BookExtractionRequest& request,
                                std::vector<BookSectionExtraction>& sections,
                                const std::optional<std::string>& sections_path);

// Removes the named file; blank names and errors are ignored.
void remove_file_if_named(const std::optional<std::string>& path);

}  // namespace bq::book_index
