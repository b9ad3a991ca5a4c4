// The text of an EPUB in spine order, cut into chunks of about 12000
// characters that carry a locator back into their spine document.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"
#include "formats/book_extractor/extraction_records.h"

namespace bq::formats::epub {

inline constexpr std::uint64_t kEpubChunkChars = 12000;
inline constexpr std::string_view kEpubExtractorLabel = "zip-xml-epub-spine";
// How deep a document's elements may nest for its text to be read: as deep
// as the reader's web engine lays them out, so that what it shows is
// searched.
inline constexpr std::size_t kEpubTextNestingLimit = 5000;

// The chunk being built for one spine document and the chunks already closed.
struct EpubChunkAccumulator {
  std::string href;
  std::optional<std::string> chapter_label;
  // The labels of the Contents entries that point to ids in the document:
  // the chunk is closed before such an element and the next one takes its
  // label, so that each chunk is labelled by the nearest heading before it.
  const std::map<std::string, std::string, std::less<>>* headings = nullptr;
  std::uint32_t section_index = 0;
  std::uint32_t chunk_index = 0;
  std::string buffer;
  std::uint64_t char_count = 0;
  bool pending_separator = false;
  std::vector<book_extractor::ExtractedTextChunk> chunks;
};

void append_epub_text(EpubChunkAccumulator& acc, std::string_view text);
void append_epub_word(EpubChunkAccumulator& acc, std::string_view word);
void epub_block_boundary(EpubChunkAccumulator& acc);
void flush_epub_chunk(EpubChunkAccumulator& acc);

bool is_epub_block_element(std::string_view local_name);

// Walks one spine document's XHTML into the accumulator, then flushes it.
void extract_epub_document_text(std::string_view xhtml, EpubChunkAccumulator& acc);

// Fails only when the archive, its container or its package document cannot be read.
Result<book_extractor::ExtractedBookText> extract_epub_text(const std::filesystem::path& path);
// The same from an archive already open; `started` is when the work began.
Result<book_extractor::ExtractedBookText> extract_epub_text_from(
    const archive::ArchiveIndex& archive, std::chrono::steady_clock::time_point started);

}  // namespace bq::formats::epub
