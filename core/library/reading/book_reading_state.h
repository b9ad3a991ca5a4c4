// The per-book reading state that the reading commands write: the book's
// `book_stats` row (last read time, location, finished mark), this device's
// identity and its row of `book_reading_positions`, and the local change
// that announces a position to synchronisation. Every operation runs
// inside the caller's transaction unless it says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/library/books/book_state.h"
#include "core/library/books/bookmarks.h"

namespace bq::library::reading {

using books::kBookNotFound;
// A saved position at or past this fraction may finish the book.
inline constexpr double kAutoFinishPercentage = 0.98;

// The location the reader reports.
struct BookReadingLocation {
  std::optional<std::string> cfi;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<double> percentage;
};

// A present, finite fraction clamped to 0..1; anything else is none.
std::optional<double> clamp_percentage(std::optional<double> value);

using books::get_book_stats;
using books::require_book;

// As get_book_stats, with a missing row read as nulls and zero totals.
Result<db::LibraryBookStats> read_book_stats_or_empty(db::Connection& conn,
                                                      std::string_view book_uuid);
Result<std::optional<int64_t>> get_book_total_readable_chars(db::Connection& conn,
                                                             std::string_view book_uuid);

// Sets `last_read_at` and `updated_at` (inserting the row when missing).
Result<db::LibraryBookStats> touch_book_last_read(db::Connection& conn, std::string_view book_uuid,
                                                  int64_t now);

// Writes this device's position of the book when a synchronisation account
// is configured; does nothing otherwise. With a location the stored location
// columns are replaced, without one they are kept.
Status save_book_reading_position(
    db::Connection& conn, std::string_view book_uuid, int64_t now,
    const std::optional<db::LibraryBookStats>& location = std::nullopt);

// In its own immediate transaction: the book's statistics row gets the
// location and the last read time; `finished_at` is kept when set, else it
// becomes `now` when `auto_finish` holds and the clamped percentage reaches
// 0.98. Returns the row as stored.
Result<db::LibraryBookStats> save_book_reading_location(db::Connection& conn,
                                                        std::string_view book_uuid,
                                                        const BookReadingLocation& location,
                                                        bool auto_finish, int64_t now);

// In its own immediate transaction: last read time, profile evidence and
// this device's position. Returns the statistics after the change.
Result<db::LibraryBookStats> record_book_reading_activity(db::Connection& conn,
                                                          std::string_view book_uuid, int64_t now);

}  // namespace bq::library::reading
