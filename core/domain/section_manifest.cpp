/*
 * Builds manifest entries from extracted chunks, hashes lists of entries and writes the locator of
 * a PDF page chunk. The one-call digest runs through the incremental class, so both give the same
 * hex text for the same entries in the same order. The leading text is hashed in the constructor,
 * before any entry, and `finish_hex` comes after the last `add`.
 */
#include "core/domain/section_manifest.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/record.h"
#include "core/json/text_format.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// White space alone also becomes absent, so a blank title and a missing one give equal entries and
// equal digests.
std::optional<std::string> normalized_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = collapse_unicode_whitespace(*text);
  if (out.empty()) return std::nullopt;
  return out;
}

// Shifting takes the bytes by value, which keeps the digest independent of the machine's byte
// order.
void update_le32(Sha256& digest, uint32_t value) {
  const std::array<uint8_t, 4> bytes = {
      static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  digest.update(std::span<const uint8_t>(bytes));
}

}  // namespace

MarkdownManifestSection manifest_section_from_extraction(const BookSectionExtraction& extraction) {
  MarkdownManifestSection s;
  s.section_index = extraction.section_index;
  s.chunk_index = extraction.chunk_index;
  // `href` is not optional in the entry, so a missing one becomes an empty string.
  s.href = collapse_unicode_whitespace(extraction.href.value_or(""));
  s.chunk_text = collapse_unicode_whitespace(extraction.text);
  // Hashes the raw text, so a change in white space alone alters `text_hash` while `chunk_text`
  // stays the same.
  s.text_hash = sha256_hex(std::string_view(extraction.text));
  s.chapter_title = normalized_optional(extraction.chapter_title);
  s.source_snapshot = normalized_optional(extraction.source_snapshot);
  s.locator_json = normalized_optional(extraction.locator_json);
  return s;
}

ManifestSectionsDigest::ManifestSectionsDigest(std::string_view leading) {
  digest_.update(leading);
}

// The order of these updates defines the digest; an absent optional adds no bytes.
void ManifestSectionsDigest::add(const MarkdownManifestSection& s) {
  update_le32(digest_, s.section_index);
  update_le32(digest_, s.chunk_index);
  digest_.update(std::string_view(s.href));
  digest_.update(std::string_view(s.chunk_text));
  for (const auto* part : {&s.chapter_title, &s.source_snapshot, &s.locator_json}) {
    if (*part) digest_.update(std::string_view(**part));
  }
}

std::string manifest_sections_digest(std::string_view leading,
                                     std::span<const MarkdownManifestSection> sections) {
  ManifestSectionsDigest digest(leading);
  for (const auto& s : sections) digest.add(s);
  return digest.finish_hex();
}

Result<std::string> pdf_page_locator_json(std::string_view book_uuid, uint32_t page_index,
                                          uint32_t chunk_index,
                                          const std::optional<std::string>& page_text) {
  const std::string href = "pdf-page:" + std::to_string(page_index);
  // Widened before the addition, so the largest 32-bit index does not wrap to page 0.
  const uint64_t page_number = uint64_t{page_index} + 1;
  nlohmann::ordered_json snippet = nullptr;
  if (page_text) snippet = normalized_snippet(*page_text);
  // An ordered object writes its keys as inserted, so the order of these assignments is the order
  // in the text.
  nlohmann::ordered_json locator;
  locator["version"] = 1;
  locator["engine"] = "pdf";
  locator["book_uuid"] = std::string(book_uuid);
  locator["target_kind"] = "locator";
  locator["href"] = href;
  locator["section_index"] = page_index;
  locator["chunk_index"] = chunk_index;
  locator["cfi"] = href;
  locator["cfi_range"] = href;
  locator["text"] = nullptr;
  locator["chapter_label"] = "Page " + std::to_string(page_number);
  locator["selection_text"] = nullptr;
  locator["range_snapshot"] = nullptr;
  locator["source_snapshot"] = snippet;
  locator["query"] = nullptr;
  locator["snippet_text"] = nullptr;
  locator["search_hint"] = snippet;
  locator["percentage"] = nullptr;
  locator["page_index"] = page_index;
  locator["page_number"] = page_number;
  return json::write_json(locator);
}

}  // namespace bq::domain
