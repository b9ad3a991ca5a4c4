#include "core/library/queries/library_page_cursor.h"

#include <fmt/format.h>

#include <utility>

#include "core/db/rows/row_errors.h"
#include "core/library/queries/cursor_codec.h"
#include "core/library/queries/library_order.h"

namespace bq::library::queries {

namespace {

Result<int64_t> single_integer(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  if (!BQ_TRY(stmt.step())) {
    return fail(db::query_returned_no_rows());
  }
  return stmt.integer(0);
}

}  // namespace

Result<LibraryPageCursor> decode_library_page_cursor(std::string_view text) {
  const auto invalid = [] { return fail(std::string(kInvalidLibraryPageCursor)); };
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

Result<int64_t> read_library_pin_revision(db::Connection& conn) {
  return single_integer(conn, "SELECT revision FROM library_pin_state WHERE singleton=1");
}

Result<std::string> library_projection_revision(db::Connection& conn,
                                                domain::LibrarySortField field) {
  if (field == domain::LibrarySortField::kManual) {
    return fmt::format("manual:{}", BQ_TRY(read_library_manual_order_revision(conn)));
  }
  const int64_t pin = BQ_TRY(read_library_pin_revision(conn));
  const int64_t count = BQ_TRY(single_integer(conn, "SELECT COUNT(*) FROM books"));
  const int64_t newest =
      BQ_TRY(single_integer(conn, "SELECT COALESCE(MAX(updated_at), 0) FROM books"));
  auto added = BQ_TRY(
      conn.prepare("SELECT COALESCE(MAX(added_at), 0), COALESCE(SUM(added_at), 0) FROM books"));
  BQ_CHECK(added.step());
  const int64_t added_max = BQ_TRY(added.integer(0));
  const int64_t added_sum = BQ_TRY(added.integer(1));
  std::string recency = "stats-independent";
  if (field == domain::LibrarySortField::kRecentRead) {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT COUNT(s.last_read_at), COALESCE(MAX(s.last_read_at), 0), "
        "COALESCE(SUM(s.last_read_at), 0), COALESCE(MAX(s.updated_at), 0), "
        "COALESCE(SUM(s.updated_at), 0) FROM books b LEFT JOIN book_stats s ON s.book_uuid = "
        "b.uuid"));
    BQ_CHECK(stmt.step());
    recency =
        fmt::format("recent:{}:{}:{}:{}:{}", BQ_TRY(stmt.integer(0)), BQ_TRY(stmt.integer(1)),
                    BQ_TRY(stmt.integer(2)), BQ_TRY(stmt.integer(3)), BQ_TRY(stmt.integer(4)));
  }
  const int64_t folders =
      BQ_TRY(single_integer(conn, "SELECT COUNT(*) FROM book_folders WHERE deleted_at IS NULL"));
  const int64_t folder_change =
      BQ_TRY(single_integer(conn, "SELECT COALESCE(MAX(updated_at), 0) FROM book_folders"));
  const int64_t membership_change = BQ_TRY(
      single_integer(conn, "SELECT COALESCE(MAX(updated_at), 0) FROM book_folder_memberships"));
  const int64_t tags =
      BQ_TRY(single_integer(conn, "SELECT COUNT(*) FROM book_tags WHERE deleted_at IS NULL"));
  const int64_t tag_change =
      BQ_TRY(single_integer(conn, "SELECT COALESCE(MAX(updated_at), 0) FROM book_tags"));
  return fmt::format("pin:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", pin, count, newest, added_max,
                     added_sum, recency, folders, folder_change, membership_change, tags,
                     tag_change);
}

Result<LibraryPageCursor> validate_library_page_cursor(std::string_view text,
                                                       domain::LibrarySortField field,
                                                       domain::LibrarySortOrder order,
                                                       std::string_view revision,
                                                       const std::optional<std::string>& scope) {
  LibraryPageCursor cursor = BQ_TRY(decode_library_page_cursor(text));
  if (cursor.field != field || cursor.order != order || cursor.revision != revision ||
      cursor.scope != scope) {
    return fail(std::string(kStaleLibraryPageCursor));
  }
  return cursor;
}

Result<PageReadTransaction> PageReadTransaction::begin(db::Connection& conn) {
  if (conn.in_transaction()) return PageReadTransaction(std::nullopt);
  return PageReadTransaction(BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind())));
}

}  // namespace bq::library::queries
