/*
 * Encodes and checks the cursors of library pages and computes the revision that ties a cursor to
 * one state of the library. A page reader takes the current revision for its sort field and checks
 * an incoming cursor against it, and a cursor for the next page carries that same text. Any
 * difference in the text makes the cursor stale, so the revision is only compared for equality and
 * never parsed. The read transaction lets the revision and the rows of a page come from one
 * snapshot.
 */
#include "core/library/queries/library_page_cursor.h"

#include <fmt/format.h>

#include <utility>

#include "core/db/rows/row_errors.h"
#include "core/library/queries/cursor_codec.h"
#include "core/library/queries/library_order.h"

namespace bq::library::queries {

namespace {

Result<int64_t> single_integer(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  if (!BQ_TRY(stmt.step())) {
    return fail(db::query_returned_no_rows());
  }
  return stmt.integer(0);
}

}  // namespace

Result<LibraryPageCursor> decode_library_page_cursor(std::string_view text) {
  // Each way of failing ends in this one message, and the detail from the decoder or the record
  // reader is dropped.
  const auto invalid = [] { return fail(std::string(kInvalidLibraryPageCursor)); };
  // Checked first, so that oversized text is not decoded at all.
  if (text.size() > kMaxCursorTextBytes) return invalid();
  auto bytes = base64url_decode(text);
  if (!bytes) return invalid();
  auto cursor = json::read_text<LibraryPageCursor>(*bytes);
  if (!cursor) return invalid();
  return std::move(*cursor);
}

std::string encode_library_page_cursor(const LibraryPageCursor& cursor) {
  return base64url_encode(json::write(cursor));
}

namespace {

// The components of the revision in one statement. The counts and sums come
// from the totals that triggers keep; the newest times are read from the top
// of their indexes; the reading maxima count only statistics of existing
// books, as the join of the books with their statistics does.
constexpr std::string_view kRevisionComponents =
    "SELECT (SELECT revision FROM library_pin_state WHERE singleton = 1), t.book_count, "
    "(SELECT COALESCE(MAX(updated_at), 0) FROM books), "
    "(SELECT COALESCE(MAX(added_at), 0) FROM books), t.added_sum, t.read_count, "
    "COALESCE((SELECT s.last_read_at FROM book_stats s WHERE s.last_read_at IS NOT NULL AND "
    "EXISTS (SELECT 1 FROM books b WHERE b.uuid = s.book_uuid) "
    "ORDER BY s.last_read_at DESC LIMIT 1), 0), t.read_sum, "
    "COALESCE((SELECT s.updated_at FROM book_stats s WHERE EXISTS (SELECT 1 FROM books b WHERE "
    "b.uuid = s.book_uuid) ORDER BY s.updated_at DESC LIMIT 1), 0), t.stats_updated_sum, "
    "(SELECT COUNT(*) FROM book_folders WHERE deleted_at IS NULL), "
    "(SELECT COALESCE(MAX(updated_at), 0) FROM book_folders), "
    "(SELECT COALESCE(MAX(updated_at), 0) FROM book_folder_memberships), t.live_tag_count, "
    "(SELECT COALESCE(MAX(updated_at), 0) FROM book_tags) "
    "FROM library_listing_totals t WHERE t.singleton = 1";

}  // namespace

Result<std::string> library_projection_revision(db::Connection& conn,
                                                domain::LibrarySortField field) {
  // The manual order has its own change counter, which replaces all the components below. Reading
  // it may fill the list in a transaction of its own, so on an unfilled list this must not run
  // inside an open one.
  if (field == domain::LibrarySortField::kManual) {
    return fmt::format("manual:{}", BQ_TRY(read_library_manual_order_revision(conn)));
  }
  auto stmt = BQ_TRY(conn.prepare_cached(kRevisionComponents));
  // The pin revision is a scalar subquery, so a missing pin state row shows up as NULL in column 0
  // and not as a missing row.
  if (!BQ_TRY(stmt.step()) || stmt.column_type(0) == db::ColumnType::kNull) {
    return fail(db::query_returned_no_rows());
  }
  int64_t v[15];
  // The indexes below follow the column order of the SELECT: 0 to 4 are the pin revision and book
  // numbers, 5 to 9 the reading numbers, 10 to 14 folders, memberships and tags. A new column
  // needs a change in all of these places.
  for (int i = 0; i < 15; ++i) v[i] = BQ_TRY(stmt.integer(i));
  // For other sort fields a change in the reading numbers alone leaves cursors valid.
  std::string recency = "stats-independent";
  if (field == domain::LibrarySortField::kRecentRead) {
    recency = fmt::format("recent:{}:{}:{}:{}:{}", v[5], v[6], v[7], v[8], v[9]);
  }
  return fmt::format("pin:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", v[0], v[1], v[2], v[3], v[4], recency,
                     v[10], v[11], v[12], v[13], v[14]);
}

Result<LibraryPageCursor> validate_library_page_cursor(std::string_view text,
                                                       domain::LibrarySortField field,
                                                       domain::LibrarySortOrder order,
                                                       std::string_view revision,
                                                       const std::optional<std::string>& scope) {
  // Text that cannot be decoded fails here as invalid, which stays distinct from the stale error
  // below.
  LibraryPageCursor cursor = BQ_TRY(decode_library_page_cursor(text));
  // A cursor made at "manual:3" is refused once the revision is "manual:4". An absent scope
  // matches only an absent one, not an empty string.
  if (cursor.field != field || cursor.order != order || cursor.revision != revision ||
      cursor.scope != scope) {
    return fail(stale_cursor(kStaleLibraryPageCursor));
  }
  return cursor;
}

Result<PageReadTransaction> PageReadTransaction::begin(db::Connection& conn) {
  // SQLite does not nest BEGIN, so an open transaction is used as it is and its end is left to
  // whoever began it.
  if (conn.in_transaction()) return PageReadTransaction(std::nullopt);
  return PageReadTransaction(BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind())));
}

}  // namespace bq::library::queries
