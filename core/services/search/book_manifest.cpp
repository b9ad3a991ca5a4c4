/*
 * Counts readable characters and seals a list of sections into a manifest, taking the digest, the
 * counts and the readable total before the list is moved into the result.
 */
#include "core/services/search/book_manifest.h"

#include "core/utils/text.h"

namespace bq::services::search {

uint64_t count_readable_chars(std::string_view text) {
  uint64_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    // Steps at least one byte, so that a unit of length 0 cannot stall the loop.
    pos += unit.length > 0 ? unit.length : 1;
    if (!is_unicode_whitespace(unit.code_point)) ++count;
  }
  return count;
}

MarkdownManifest build_markdown_manifest(std::string_view book_uuid,
                                         std::vector<domain::MarkdownManifestSection> sections,
                                         int64_t created_at) {
  MarkdownManifest m;
  m.book_uuid = std::string(book_uuid);
  m.source_hash = domain::manifest_sections_digest(book_uuid, sections);
  m.source_revision = "sha256:" + m.source_hash;
  m.created_at = created_at;
  // Each entry counts as one section and one chunk.
  m.section_count = m.chunk_count = static_cast<uint32_t>(sections.size());
  for (const auto& section : sections) m.readable_chars += count_readable_chars(section.chunk_text);
  m.sections = std::move(sections);
  return m;
}

}  // namespace bq::services::search
