// The library metadata of a comic archive: ComicInfo.xml's title, writer,
// publisher and summary, and the front cover page or else the first page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"
#include "formats/archive/archive.h"
#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::cbz {

// A file whose last name component is "comicinfo.xml", ASCII case ignored.
bool is_comic_info_entry(const archive::ArchiveEntry& entry);

struct ComicInfoValues {
  std::optional<std::string> title;
  std::optional<std::string> writer;
  std::optional<std::string> publisher;
  std::optional<std::string> summary;
  bool operator==(const ComicInfoValues&) const = default;
};

// The four values directly below the ComicInfo root; all empty when the
// document is malformed.
ComicInfoValues read_comic_info_values(std::string_view comic_info_xml);

// `import_file_name` is the name the book was imported under, when known.
Result<book_extractor::ExtractedBookMetadata> read_cbz_metadata(
    const std::filesystem::path& path, std::optional<std::string_view> import_file_name);

}  // namespace bq::formats::cbz
