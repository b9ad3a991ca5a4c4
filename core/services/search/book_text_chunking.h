// Cutting a book's Markdown text into chapters and overlapping windows of at
// most 500 characters, for books whose extraction gave no sections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/search/book_manifest.h"

namespace bq::services::search {

inline constexpr size_t kChunkWindowChars = 500;
inline constexpr size_t kChunkOverlapChars = 100;
inline constexpr size_t kChapterFlushChars = 250;
inline constexpr std::string_view kInitialChapterTitle = "封面/序言";

struct ChunkWindow {
  std::string book_uuid;
  std::string chapter_title;
  std::string text;
  uint32_t index = 0;
};

// True when the text begins like a chapter header: 第 + numerals + 章节回卷部,
// or ASCII digits followed by a full stop or one white-space character.
bool looks_like_chapter_header(std::string_view text);

// Windows of the text in order; `counter` numbers them across calls. Windows
// of white space only are dropped and take no number.
std::vector<ChunkWindow> chunk_section_text(std::string_view text, std::string_view book_uuid,
                                            std::string_view chapter_title, uint32_t& counter);

MarkdownManifest chunk_markdown_sections(std::string_view book_uuid, std::string_view markdown,
                                         int64_t created_at);

}  // namespace bq::services::search
