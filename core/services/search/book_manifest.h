// The per-book index manifest: the book's sections as the index holds them,
// sealed with a digest over their texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/section_manifest.h"

namespace bq::services::search {

// The fields of a manifest without its sections, as its file holds them.
struct MarkdownManifestHeader {
  uint32_t manifest_version = 1;
  std::string book_uuid;
  std::string source_revision;
  std::string source_hash;
  int64_t created_at = 0;
  uint32_t section_count = 0;
  uint32_t chunk_count = 0;
};

struct MarkdownManifest : MarkdownManifestHeader {
  std::vector<domain::MarkdownManifestSection> sections;
  // The Unicode scalar values of the sections' texts that are not white
  // space (not in the file; counted as the sections were made, which
  // build_book_index_documents does not keep).
  uint64_t readable_chars = 0;
};

// Unicode scalar values of the text that are not white space.
uint64_t count_readable_chars(std::string_view text);

// source_hash over the book uuid and the sections; source_revision is
// "sha256:" + source_hash.
MarkdownManifest build_markdown_manifest(std::string_view book_uuid,
                                         std::vector<domain::MarkdownManifestSection> sections,
                                         int64_t created_at);

}  // namespace bq::services::search
