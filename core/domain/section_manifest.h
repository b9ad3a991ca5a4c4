// The entries of the per-book text manifest built from them, the digest
// that identifies a list of entries, and the locator of a chunk taken from a
// PDF page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/error.h"
#include "core/utils/sha256.h"
#include "formats/book_extractor/section_extraction.h"

namespace bq::domain {

// The extracted chunks come from the text extractors.
using formats::book_extractor::BookSectionExtraction;
using formats::book_extractor::deserialize_book_section_extraction;
using formats::book_extractor::serialize_book_section_extraction;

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

// The same digest taken one entry at a time, so that the entries need not
// be held together.
class ManifestSectionsDigest {
 public:
  explicit ManifestSectionsDigest(std::string_view leading);
  void add(const MarkdownManifestSection& section);
  std::string finish_hex() { return digest_.finish_hex(); }

 private:
  Sha256 digest_;
};

// The compact locator JSON of a chunk of page `page_index` (0-based).
Result<std::string> pdf_page_locator_json(std::string_view book_uuid, uint32_t page_index,
                                          uint32_t chunk_index,
                                          const std::optional<std::string>& page_text);

}  // namespace bq::domain
