// The book record that the library features pass around, with its reading
// statistics, and its JSON form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::db {

// Reading statistics of one book. A default-constructed value equals what a book without a
// statistics row reads as: the three totals are 0 and everything else is absent. Code may fill it
// by position, so keep the field order.
struct LibraryBookStats {
  std::optional<int64_t> last_read_at;
  std::optional<std::string> last_cfi;
  std::optional<std::string> last_href;
  std::optional<std::string> last_chapter_label;
  std::optional<double> last_percentage;
  // The totals are plain integers because no recorded reading means zero, whereas an absent time
  // or position has no such natural value.
  int64_t total_read_seconds = 0;
  int64_t total_estimated_chars = 0;
  int64_t reading_session_count = 0;
  std::optional<int64_t> total_readable_chars;
  std::optional<int64_t> finished_at;
  std::optional<std::string> user_rating;
  std::optional<std::string> user_comment;
  std::optional<int64_t> user_state_updated_at;
  // Time of the statistics row, separate from the book's own updated_at; absent when there is no
  // such row.
  std::optional<int64_t> updated_at;
};
// The order here is the key order of the JSON. Absent optionals are written as null, so the keys
// stay the same for every book. A new field has to be listed here as well to be written and to
// count in the comparison.
BQ_JSON_RECORD(LibraryBookStats, "LibraryBookStats",
               field("last_read_at", &LibraryBookStats::last_read_at, null_when_absent),
               field("last_cfi", &LibraryBookStats::last_cfi, null_when_absent),
               field("last_href", &LibraryBookStats::last_href, null_when_absent),
               field("last_chapter_label", &LibraryBookStats::last_chapter_label, null_when_absent),
               field("last_percentage", &LibraryBookStats::last_percentage, null_when_absent),
               field("total_read_seconds", &LibraryBookStats::total_read_seconds),
               field("total_estimated_chars", &LibraryBookStats::total_estimated_chars),
               field("reading_session_count", &LibraryBookStats::reading_session_count),
               field("total_readable_chars", &LibraryBookStats::total_readable_chars,
                     null_when_absent),
               field("finished_at", &LibraryBookStats::finished_at, null_when_absent),
               field("user_rating", &LibraryBookStats::user_rating, null_when_absent),
               field("user_comment", &LibraryBookStats::user_comment, null_when_absent),
               field("user_state_updated_at", &LibraryBookStats::user_state_updated_at,
                     null_when_absent),
               field("updated_at", &LibraryBookStats::updated_at, null_when_absent))
inline bool operator==(const LibraryBookStats& a, const LibraryBookStats& b) {
  // Compares through the record above, so both follow the same list of fields.
  return ::bq::json::equal(a, b);
}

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
  // Not optional: a book without a cover holds "none" here.
  std::string cover_source_type;
  // Unsigned, so a negative stored size fails the read of the row instead of wrapping to a huge
  // number.
  uint64_t size = 0;
  std::string source_type;
  std::string page_progression_direction;
  // "rtl" or "ltr" where the book declares how its title and its author
  // are written; none where their letters decide.
  std::optional<std::string> title_direction;
  std::optional<std::string> author_direction;
  // Narrower than the stored 64-bit integer. A value outside -2147483648 to 2147483647 fails the
  // read and is not cut down; negative ids within that range are valid.
  std::optional<int32_t> calibre_book_id;
  std::optional<std::string> calibre_library_path;
  std::optional<std::string> calibre_last_modified;
  // Comes from a joined table: absent when the book has no revision row, and also in list items,
  // which do not carry it.
  std::optional<std::string> text_epub_revision;
  int64_t updated_at = 0;
  LibraryBookStats stats;
  // Must also be compared by hand in operator==, since the record does not list it.
  int64_t added_at = 0;
};
// Lists 22 of the 23 fields, in key order; the nested statistics are written through their own
// record.
BQ_JSON_RECORD(LibraryBook, "LibraryBook", field("is_pinned", &LibraryBook::is_pinned),
               field("uuid", &LibraryBook::uuid), field("title", &LibraryBook::title),
               field("path", &LibraryBook::path),
               field("author", &LibraryBook::author, null_when_absent),
               field("publisher", &LibraryBook::publisher, null_when_absent),
               field("description", &LibraryBook::description, null_when_absent),
               field("cover_path", &LibraryBook::cover_path, null_when_absent),
               field("cover_sha256", &LibraryBook::cover_sha256, null_when_absent),
               field("cover_mime", &LibraryBook::cover_mime, null_when_absent),
               field("cover_source_type", &LibraryBook::cover_source_type),
               field("size", &LibraryBook::size), field("source_type", &LibraryBook::source_type),
               field("page_progression_direction", &LibraryBook::page_progression_direction),
               field("title_direction", &LibraryBook::title_direction, null_when_absent),
               field("author_direction", &LibraryBook::author_direction, null_when_absent),
               field("calibre_book_id", &LibraryBook::calibre_book_id, null_when_absent),
               field("calibre_library_path", &LibraryBook::calibre_library_path, null_when_absent),
               field("calibre_last_modified", &LibraryBook::calibre_last_modified,
                     null_when_absent),
               field("text_epub_revision", &LibraryBook::text_epub_revision, null_when_absent),
               field("updated_at", &LibraryBook::updated_at), field("stats", &LibraryBook::stats))
inline bool operator==(const LibraryBook& a, const LibraryBook& b) {
  // The record comparison cannot see added_at, so without the second test two books that differ
  // only in that time would be equal.
  return ::bq::json::equal(a, b) && a.added_at == b.added_at;
}

// The 22 keys in order, `is_pinned` first and `stats` last; absent values are null.
nlohmann::ordered_json library_book_to_json(const LibraryBook& book);

}  // namespace bq::db
