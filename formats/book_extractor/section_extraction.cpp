/*
 * Maps a section record to one JSON line and back. Both directions use the single field table
 * below, so a key changed there changes what is written and what is accepted alike.
 */
#include "formats/book_extractor/section_extraction.h"

#include "core/json/record.h"

namespace bq::formats::book_extractor {

// Only section_index and text have no rule for a missing key. The order here differs from the
// struct, where text comes third.
BQ_JSON_RECORD(BookSectionExtraction, "BookSectionExtraction",
               field("section_index", &BookSectionExtraction::section_index),
               field("chunk_index", &BookSectionExtraction::chunk_index, defaulted),
               field("href", &BookSectionExtraction::href, null_when_absent),
               field("chapter_title", &BookSectionExtraction::chapter_title, null_when_absent),
               field("text", &BookSectionExtraction::text),
               field("source_snapshot", &BookSectionExtraction::source_snapshot, null_when_absent),
               field("locator_json", &BookSectionExtraction::locator_json, null_when_absent))

std::string serialize_book_section_extraction(const BookSectionExtraction& section) {
  return json::write(section);
}

Result<BookSectionExtraction> deserialize_book_section_extraction(std::string_view line) {
  return json::read_text<BookSectionExtraction>(line);
}

}  // namespace bq::formats::book_extractor
