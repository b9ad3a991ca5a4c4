// The extracted section chunks of a book and their line in the sections
// file, the entries of the per-book text manifest built from them, the digest
// that identifies a list of entries, and the locator of a chunk taken from a
// PDF page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::domain {

// One extracted text chunk of a book: one line of its extracted sections
// file, as text extraction hands it to the index and the reader.
struct BookSectionExtraction {
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::string text;
  std::optional<std::string> href;
  std::optional<std::string> chapter_title;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> locator_json;

  bool operator==(const BookSectionExtraction&) const = default;
};

// One line of the extracted sections file: compact JSON with the keys in
// their fixed order, absent fields as null, no line feed.
std::string serialize_book_section_extraction(const BookSectionExtraction& section);
// Keys in any order, unknown keys ignored, repeated keys refused; a missing
// `chunk_index` reads as 0 and a missing optional field as absent.
Result<BookSectionExtraction> deserialize_book_section_extraction(std::string_view line);

struct MarkdownManifestSection {
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::string href;
  std::string chunk_text;
  // Digest of the chunk text before white space was normalised.
  std::string text_hash;
  std::optional<std::string> chapter_title;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> locator_json;

  bool operator==(const MarkdownManifestSection&) const = default;
};

// Texts with their white space runs collapsed; optional texts that end up
// empty become absent.
MarkdownManifestSection manifest_section_from_extraction(const BookSectionExtraction& extraction);

// Lower-case hex SHA-256 over the leading text and each entry's indexes
// (4 bytes little-endian each) and texts; `text_hash` is not part of it.
std::string manifest_sections_digest(std::string_view leading,
                                     std::span<const MarkdownManifestSection> sections);

// The compact locator JSON of a chunk of page `page_index` (0-based).
Result<std::string> pdf_page_locator_json(std::string_view book_uuid, uint32_t page_index,
                                          uint32_t chunk_index,
                                          const std::optional<std::string>& page_text);

}  // namespace bq::domain
