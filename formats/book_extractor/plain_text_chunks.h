// The chunks of a plain-text or Markdown book.
#pragma once

#include <string_view>
#include <vector>

#include "formats/book_extractor/extraction_records.h"

namespace bq::formats::book_extractor {

// One chunk per segment, numbered from 0, in section 0, with a snapshot and
// no href, label or locator.
std::vector<ExtractedTextChunk> build_plain_text_chunks(std::string_view text);

}  // namespace bq::formats::book_extractor
