#include "core/services/search/book_manifest.h"

namespace bq::services::search {

MarkdownManifest build_markdown_manifest(std::string_view book_uuid,
                                         std::vector<domain::MarkdownManifestSection> sections,
                                         int64_t created_at) {
  MarkdownManifest m;
  m.book_uuid = std::string(book_uuid);
  m.source_hash = domain::manifest_sections_digest(book_uuid, sections);
  m.source_revision = "sha256:" + m.source_hash;
  m.created_at = created_at;
  m.section_count = m.chunk_count = static_cast<uint32_t>(sections.size());
  m.sections = std::move(sections);
  return m;
}

}  // namespace bq::services::search
