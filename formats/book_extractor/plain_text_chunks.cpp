/*
 * Splits a text into segments and wraps each one as a chunk, numbered in reading order within the
 * single section 0.
 */
#include "formats/book_extractor/plain_text_chunks.h"

#include "formats/text/segments.h"

namespace bq::formats::book_extractor {

std::vector<ExtractedTextChunk> build_plain_text_chunks(std::string_view text) {
  std::vector<ExtractedTextChunk> chunks;
  std::uint32_t k = 0;
  for (std::string& segment : text::split_text_segments(text)) {
    ExtractedTextChunk chunk;
    // Must come before the move below, which empties the segment.
    chunk.source_snapshot = chunk_source_snapshot(segment);
    chunk.text = std::move(segment);
    chunk.section_index = 0;
    chunk.chunk_index = k++;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace bq::formats::book_extractor
