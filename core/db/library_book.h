// The book record that the library features pass around, with its reading
// statistics, and its JSON form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace bq::db {

struct LibraryBookStats {
  std::optional<int64_t> last_read_at;
  std::optional<std::string> last_cfi;
  std::optional<std::string> last_href;
  std::optional<std::string> last_chapter_label;
  std::optional<double> last_percentage;
  int64_t total_read_seconds = 0;
  int64_t total_estimated_chars = 0;
  int64_t reading_session_count = 0;
  std::optional<int64_t> total_readable_chars;
  std::optional<int64_t> finished_at;
  std::optional<std::string> user_rating;
  std::optional<std::string> user_comment;
  std::optional<int64_t> user_state_updated_at;
  std::optional<int64_t> updated_at;

  bool operator==(const LibraryBookStats&) const = default;
};

// Fields in the order of the JSON form; `added_at` is not part of it.
struct LibraryBook {
  bool is_pinned = false;
  std::string uuid;
  std::string title;
  std::string path;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> cover_path;
  std::optional<std::string> cover_sha256;
  std::optional<std::string> cover_mime;
  std::string cover_source_type;
  uint64_t size = 0;
  std::string source_type;
  std::string page_progression_direction;
  std::optional<int32_t> calibre_book_id;
  std::optional<std::string> calibre_library_path;
  std::optional<std::string> calibre_last_modified;
  std::optional<std::string> text_epub_revision;
  int64_t updated_at = 0;
  LibraryBookStats stats;
  int64_t added_at = 0;

  bool operator==(const LibraryBook&) const = default;
};

// The 14 keys of `stats` in order; absent values are null.
nlohmann::ordered_json library_book_stats_to_json(const LibraryBookStats& stats);
// The 20 keys in order, `is_pinned` first and `stats` last; absent values are null.
nlohmann::ordered_json library_book_to_json(const LibraryBook& book);

}  // namespace bq::db
