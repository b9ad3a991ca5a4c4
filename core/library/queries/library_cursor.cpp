/*
 * Makes reading-history cursors from books and reads them back through the header's array
 * templates.
 */
#include "core/library/queries/library_cursor.h"

namespace bq::library::queries {

Result<ReadingHistoryCursor> decode_reading_history_cursor(std::string_view text) {
  return decode_cursor<ReadingHistoryCursor>(text);
}

std::string encode_reading_history_cursor(const db::LibraryBook& book) {
  const auto& stats = book.stats;
  // Presence decides, not value: a finished_at of 0 still wins over last_read_at.
  const int64_t key = stats.finished_at ? *stats.finished_at : stats.last_read_at.value_or(0);
  return encode_cursor(ReadingHistoryCursor{key, book.uuid});
}

}  // namespace bq::library::queries
