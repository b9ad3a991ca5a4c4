/*
 * Reads one page of the timeline by keyset: the cursor names the moment and uuid of the last book
 * shown, and the query continues right after that pair. A cursor that does not decode ends the
 * call before any SQL runs.
 */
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

  // Driven by the statistics' timeline index, from the cursor on: a page
  // reads its own rows, however deep it is.
  static const std::string key = "COALESCE(s.finished_at, s.last_read_at)";
  // Asks for 51 rows to serve 50; the extra one only tells whether more follow.
  static const std::string first = fmt::format(
      "SELECT {0} FROM book_stats s JOIN books b ON b.uuid = s.book_uuid WHERE {1} IS NOT NULL "
      "ORDER BY {1} DESC, s.book_uuid ASC LIMIT {2}",
      db::kBookListItemColumns, key, kReadingTimelineBlockSize + 1);
  // The uuid settles equal moments. After (1000, "b49"), a book "b50" at 1000 still qualifies, as
  // does any at 999, but "b49" does not.
  static const std::string after = fmt::format(
      "SELECT {0} FROM book_stats s JOIN books b ON b.uuid = s.book_uuid WHERE {1} IS NOT NULL "
      "AND {1} <= ?1 AND ({1} < ?1 OR s.book_uuid > ?2) ORDER BY {1} DESC, s.book_uuid ASC "
      "LIMIT {2}",
      db::kBookListItemColumns, key, kReadingTimelineBlockSize + 1);
  auto stmt = BQ_TRY(conn.prepare_cached(anchor ? after : first));
  if (anchor) stmt.bind_all(anchor->key, anchor->uuid);

  LibraryBookPage page;
  page.projection_revision = std::string(kReadingTimelineRevision);
  page.effective_block_size = kReadingTimelineBlockSize;
  while (BQ_TRY(stmt.step())) page.items.push_back(BQ_TRY(db::book_list_item_from_row(stmt)));
  if (page.items.size() > kReadingTimelineBlockSize) {
    // Trim before encoding: a cursor made from the extra row would skip that book on the next
    // page.
    page.items.resize(kReadingTimelineBlockSize);
    page.has_more = true;
    page.next_cursor = encode_reading_history_cursor(page.items.back());
  }
  return page;
}

}  // namespace bq::library::queries
