/*
 * Turns a book record and its reading statistics into JSON objects with a fixed key order.
 * library_book_to_json builds the outer object and nests the result of library_book_stats_to_json
 * under its last key. Optional fields pass through two small helpers that write null for an absent
 * value, so a key is present whether or not its field is set.
 */
#include "core/db/library_book.h"

#include <cmath>

namespace bq::db {
namespace {

// Works for each optional type whose content nlohmann can convert. An empty string that is present
// stays "", so a reader can tell it from null.
template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// 0.42 stays 0.42, while an absent value, NaN and infinity all become null and can't be told apart
// afterwards.
nlohmann::ordered_json optional_float(const std::optional<double>& value) {
  // JSON has no NaN or infinity.
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json library_book_stats_to_json(const LibraryBookStats& stats) {
  // An ordered_json object keeps insertion order, so the order of the assignments below is the
  // order of the output keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["last_read_at"] = optional_value(stats.last_read_at);
  out["last_cfi"] = optional_value(stats.last_cfi);
  out["last_href"] = optional_value(stats.last_href);
  out["last_chapter_label"] = optional_value(stats.last_chapter_label);
  out["last_percentage"] = optional_float(stats.last_percentage);
  // The three counters are plain integers: without any reading they are written as 0, not null.
  out["total_read_seconds"] = stats.total_read_seconds;
  out["total_estimated_chars"] = stats.total_estimated_chars;
  out["reading_session_count"] = stats.reading_session_count;
  out["total_readable_chars"] = optional_value(stats.total_readable_chars);
  out["finished_at"] = optional_value(stats.finished_at);
  out["user_rating"] = optional_value(stats.user_rating);
  out["user_comment"] = optional_value(stats.user_comment);
  out["user_state_updated_at"] = optional_value(stats.user_state_updated_at);
  out["updated_at"] = optional_value(stats.updated_at);
  return out;
}

nlohmann::ordered_json library_book_to_json(const LibraryBook& book) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["is_pinned"] = book.is_pinned;
  out["uuid"] = book.uuid;
  out["title"] = book.title;
  out["path"] = book.path;
  out["author"] = optional_value(book.author);
  out["publisher"] = optional_value(book.publisher);
  out["description"] = optional_value(book.description);
  out["cover_path"] = optional_value(book.cover_path);
  out["cover_sha256"] = optional_value(book.cover_sha256);
  out["cover_mime"] = optional_value(book.cover_mime);
  out["cover_source_type"] = book.cover_source_type;
  out["size"] = book.size;
  out["source_type"] = book.source_type;
  out["page_progression_direction"] = book.page_progression_direction;
  out["calibre_book_id"] = optional_value(book.calibre_book_id);
  out["calibre_library_path"] = optional_value(book.calibre_library_path);
  out["calibre_last_modified"] = optional_value(book.calibre_last_modified);
  out["text_epub_revision"] = optional_value(book.text_epub_revision);
  out["updated_at"] = book.updated_at;
  out["stats"] = library_book_stats_to_json(book.stats);
  return out;
}

}  // namespace bq::db
