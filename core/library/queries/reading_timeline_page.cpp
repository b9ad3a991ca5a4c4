#include "core/library/queries/reading_timeline_page.h"

#include <fmt/format.h>

#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/library/queries/library_cursor.h"

namespace bq::library::queries {

Result<LibraryBookPage> get_reading_timeline_page(db::Connection& conn,
                                                  const std::optional<std::string>& cursor) {
  std::optional<ReadingHistoryCursor> anchor;
  if (cursor) anchor = BQ_TRY(decode_reading_history_cursor(*cursor));

  static const std::string sql = fmt::format(
      "SELECT {} FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
      "WHERE COALESCE(s.finished_at, s.last_read_at) IS NOT NULL AND (?1 IS NULL "
      "OR COALESCE(s.finished_at, s.last_read_at) < ?1 "
      "OR (COALESCE(s.finished_at, s.last_read_at) = ?1 AND b.uuid > ?2)) "
      "ORDER BY COALESCE(s.finished_at, s.last_read_at) DESC, b.uuid ASC LIMIT {}",
      db::kBookListItemColumns, kReadingTimelineBlockSize + 1);
  auto stmt = BQ_TRY(conn.prepare(sql));
  if (anchor) {
    stmt.bind_all(anchor->key, anchor->uuid);
  } else {
    stmt.bind_all(nullptr, nullptr);
  }

  LibraryBookPage page;
  page.projection_revision = std::string(kReadingTimelineRevision);
  page.effective_block_size = kReadingTimelineBlockSize;
  while (BQ_TRY(stmt.step())) page.items.push_back(BQ_TRY(db::book_list_item_from_row(stmt)));
  if (page.items.size() > kReadingTimelineBlockSize) {
    page.items.resize(kReadingTimelineBlockSize);
    page.has_more = true;
    page.next_cursor = encode_reading_history_cursor(page.items.back());
  }
  return page;
}

}  // namespace bq::library::queries
