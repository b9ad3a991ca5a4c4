/*
 * Converts a book's manifest to compact JSON and back through one private record, which is the
 * shared header plus an optional list of sections. Writing fills only the header part, so sections
 * held in memory never reach the file; reading also takes the sections from a file that has them.
 * The path comes from the book's derived Markdown path, so both files share a folder and key.
 */
#include "core/services/book_index/index_manifest.h"

#include <optional>
#include <vector>

#include "core/json/record.h"
#include "core/utils/app_paths.h"
#include "core/utils/text.h"

namespace bq::services::search {

BQ_JSON_RECORD(MarkdownManifestHeader, "MarkdownManifestHeader",
               field("manifest_version", &MarkdownManifestHeader::manifest_version),
               field("book_uuid", &MarkdownManifestHeader::book_uuid),
               field("source_revision", &MarkdownManifestHeader::source_revision),
               field("source_hash", &MarkdownManifestHeader::source_hash),
               field("created_at", &MarkdownManifestHeader::created_at),
               field("section_count", &MarkdownManifestHeader::section_count),
               field("chunk_count", &MarkdownManifestHeader::chunk_count))

}  // namespace bq::services::search

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
using services::search::MarkdownManifestHeader;

// Differs from the domain's section in `href`, which may be absent here; parse_markdown_manifest
// turns an absent one into an empty string.
struct ManifestSectionRecord {
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::string chapter_title;
  std::string chunk_text;
  std::string text_hash;
  std::optional<std::string> href;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> locator_json;
};

// Only `chunk_text` is marked defaulted: a section without it reads as empty text, while one
// without `text_hash` fails the whole read.
BQ_JSON_RECORD(ManifestSectionRecord, "MarkdownManifestSection",
               field("section_index", &ManifestSectionRecord::section_index),
               field("chunk_index", &ManifestSectionRecord::chunk_index),
               field("chapter_title", &ManifestSectionRecord::chapter_title),
               field("chunk_text", &ManifestSectionRecord::chunk_text, defaulted),
               field("text_hash", &ManifestSectionRecord::text_hash),
               field("href", &ManifestSectionRecord::href),
               field("source_snapshot", &ManifestSectionRecord::source_snapshot),
               field("locator_json", &ManifestSectionRecord::locator_json))

struct ManifestRecord : MarkdownManifestHeader {
  // Left unset when writing, which keeps the key out of the JSON.
  std::optional<std::vector<ManifestSectionRecord>> sections;
};

BQ_JSON_RECORD(ManifestRecord, "MarkdownManifest", fields_of<MarkdownManifestHeader>(),
               field("sections", &ManifestRecord::sections))

}  // namespace

fs::path book_index_manifest_path(const fs::path& app_directory, std::string_view book_uuid) {
  // Only the part after the last dot is replaced, so `.derived` stays in the name.
  return derived_markdown_path(app_directory, book_uuid).replace_extension("manifest.json");
}

std::string serialize_markdown_manifest(const MarkdownManifest& manifest) {
  ManifestRecord record;
  // The cast assigns the header base alone; sections and the readable count stay behind.
  static_cast<MarkdownManifestHeader&>(record) = manifest;
  return json::write(record);
}

Result<MarkdownManifest> parse_markdown_manifest(std::string_view text) {
  ManifestRecord record = BQ_TRY(json::read_text<ManifestRecord>(text));
  MarkdownManifest manifest;
  static_cast<MarkdownManifestHeader&>(manifest) =
      std::move(static_cast<MarkdownManifestHeader&>(record));
  // Without the key the list stays empty, even where `section_count` is 1: the count is not
  // compared with the list.
  if (record.sections) {
    for (auto& s : *record.sections) {
      domain::MarkdownManifestSection section;
      section.section_index = s.section_index;
      section.chunk_index = s.chunk_index;
      section.chapter_title = std::move(s.chapter_title);
      section.chunk_text = std::move(s.chunk_text);
      section.text_hash = std::move(s.text_hash);
      section.href = s.href.value_or("");
      section.source_snapshot = std::move(s.source_snapshot);
      section.locator_json = std::move(s.locator_json);
      manifest.sections.push_back(std::move(section));
    }
  }
  return manifest;
}

}  // namespace bq::book_index
