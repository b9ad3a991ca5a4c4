// One document handed to the full-text index, and the source kinds that tell
// book chunks from note texts and note excerpts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq::search {

enum class SourceKind : uint8_t { kBookText = 0, kNoteExcerpt = 1, kNoteContent = 2 };

// "book_text", "note_excerpt" or "note_content".
std::string_view source_kind_text(SourceKind kind);
// "note_excerpt" and "note_content" by name; anything else is book text.
SourceKind source_kind_from_text(std::string_view text);

struct SearchIndexDocument {
  std::string doc_id;
  std::string owner_key;
  SourceKind source_kind = SourceKind::kBookText;
  std::string book_uuid;
  std::optional<std::string> note_uuid;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::optional<std::string> href;
  std::string chapter_title;
  std::string content;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;

  bool operator==(const SearchIndexDocument&) const = default;
};

inline std::string book_owner_key(std::string_view book_uuid) {
  return "book:" + std::string(book_uuid);
}
inline std::string note_owner_key(std::string_view note_uuid) {
  return "note:" + std::string(note_uuid);
}

}  // namespace bq::search
