// One extracted text chunk of a book and its line in the extracted sections
// file, as text extraction hands it to the index and the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::formats::book_extractor {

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

}  // namespace bq::formats::book_extractor
