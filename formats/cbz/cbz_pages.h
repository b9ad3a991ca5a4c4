// The page images of a comic archive: the count that text extraction reports
// (no OCR is done) and the natural reading order covers are chosen by.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"
#include "formats/book_extractor/extraction_records.h"

namespace bq::formats::cbz {

inline constexpr std::string_view kCbzExtractorLabel = "zip-cbz-image-list";

// No chunks, one note with the page count.
Result<book_extractor::ExtractedBookText> list_cbz_images(const std::filesystem::path& path,
                                                          book_extractor::BookTextFormat format);

// One run of a natural sort key segment: digits (leading zeros dropped) or not.
struct NaturalRun {
  bool digits = false;
  std::string text;
  bool operator==(const NaturalRun&) const = default;
};
using NaturalSortKey = std::vector<std::vector<NaturalRun>>;

NaturalSortKey natural_sort_key(std::string_view name);
// "Less than": page2 before page10, case ignored, then the raw bytes.
bool natural_path_order(std::string_view a, std::string_view b);
// Stable; insertion sort for short lists.
void sort_names_small(std::vector<std::string>& names);
void sort_names(std::vector<std::string>& names);

// The names of the archive's page images in natural order; an undecodable
// page image fails with "ZIP entry cannot be decoded".
Result<std::vector<std::string>> cbz_page_names(const archive::ArchiveIndex& index);

}  // namespace bq::formats::cbz
