// An EPUB's library metadata: title, authors, publishers and description from
// the package metadata (EPUB 3 refinements and EPUB 2 attributes), the cover
// image by a fixed order of clues, and the page-progression direction.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"
#include "formats/book_extractor/book_metadata.h"
#include "formats/book_extractor/extraction_records.h"
#include "formats/xml/tokenizer.h"

namespace bq::formats::epub {

struct MetadataElement {
  std::string name;  // local name
  std::string text;
  std::optional<std::string> id;
  std::optional<std::string> lang;
  // Attribute values as written, under the qualified and the local name.
  std::map<std::string, std::string> attributes;
  // Property name to the meta elements refining this one with it.
  std::map<std::string, std::vector<MetadataElement>> refinements;
};

struct ManifestItem {
  std::string id;
  std::string href;  // as written, relative to the package document
  std::string media_type;
  std::vector<std::string> properties;
};

Result<book_extractor::ExtractedBookMetadata> read_epub_metadata(const std::filesystem::path& path);
Result<book_extractor::ExtractedBookMetadata> read_epub_metadata_from(
    const archive::ArchiveIndex& archive);

// The metadata and the text (extract_epub_text's) of one open of the file,
// for a book whose text is wanted right after it is listed. The text is
// none where it could not be read: whoever needs it reads it again and
// meets the failure there.
struct EpubMetadataAndText {
  book_extractor::ExtractedBookMetadata metadata;
  std::optional<book_extractor::ExtractedBookText> text;
};
Result<EpubMetadataAndText> read_epub_metadata_and_text(const std::filesystem::path& path);

book_extractor::RawBookMetadata parse_opf_metadata(std::string_view package_text);
MetadataElement read_metadata_element(const xml::Event& tag, std::string_view local_name);
// The element's text (and its alternate script), trimmed; with `collapse`
// each run of white space in it is one space.
book_extractor::MetadataValue element_value(const MetadataElement& element, bool collapse);
bool has_author_role(const MetadataElement& element, bool default_answer);

ManifestItem parse_manifest_item(const xml::Event& tag);
void push_cover_candidate(std::vector<ManifestItem>& candidates, ManifestItem item);
std::string resolve_href(std::string_view base_path, std::string_view href);
std::string percent_decode(std::string_view text);
std::optional<std::string> first_srcset_url(std::optional<std::string_view> srcset);

}  // namespace bq::formats::epub
