/*
 * Builds one page of the book picker by keyset paging: a cursor carries the title and uuid of the
 * last row returned, and the next query starts after that pair. The cursor also carries the
 * normalized query and a revision of the books table, and a page is refused when either differs
 * from the current one.
 */
#include "core/library/queries/book_picker_page.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/library/queries/cursor_codec.h"
#include "core/utils/text.h"

namespace bq::library::queries {

namespace {

// Finding no row is an error. The aggregate queries used here yield one row even for an empty
// table.
Result<int64_t> single_integer(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
  return stmt.integer(0);
}

// LIKE wildcards and the escape character itself match literally.
std::string like_pattern(std::string_view query) {
  std::string escaped;
  escaped.reserve(query.size() + 2);
  escaped.push_back('%');
  for (const char c : query) {
    // The backslash needs escaping too, since the query names it as the ESCAPE character: 50%_a
    // becomes %50\%\_a%.
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  escaped.push_back('%');
  return escaped;
}

}  // namespace

std::string encode_book_picker_cursor(const BookPickerCursor& cursor) {
  return base64url_encode(json::write(cursor));
}

// Each kind of failure gives the same message. The length is checked first, which bounds the
// decoding work.
Result<BookPickerCursor> decode_book_picker_cursor(std::string_view text) {
  const auto invalid = [] { return fail(std::string(kInvalidBookPickerCursor)); };
  if (text.size() > kMaxCursorTextBytes) return invalid();
  auto bytes = base64url_decode(text);
  if (!bytes) return invalid();
  auto cursor = json::read_text<BookPickerCursor>(*bytes);
  if (!cursor) return invalid();
  return std::move(*cursor);
}

std::string normalize_book_picker_query(std::string_view query) {
  return unicode_lowercase(trim_unicode_whitespace(query));
}

// An empty table gives "0:0", because MAX over no rows is NULL and COALESCE turns it into 0.
Result<std::string> book_picker_revision(db::Connection& conn) {
  const int64_t count = BQ_TRY(single_integer(conn, "SELECT COUNT(*) FROM books"));
  const int64_t newest =
      BQ_TRY(single_integer(conn, "SELECT COALESCE(MAX(updated_at), 0) FROM books"));
  return fmt::format("{}:{}", count, newest);
}

Result<LibraryBookPage> get_book_picker_page(db::Connection& conn, std::string_view query,
                                             const std::optional<std::string>& cursor_text) {
  const std::string normalized = normalize_book_picker_query(query);
  LibraryBookPage page;
  page.projection_revision = BQ_TRY(book_picker_revision(conn));

  std::optional<BookPickerCursor> cursor;
  if (cursor_text) {
    cursor = BQ_TRY(decode_book_picker_cursor(*cursor_text));
    if (cursor->query != normalized || cursor->revision != page.projection_revision) {
      return fail(stale_cursor(kStaleBookPickerCursor));
    }
  }

  std::vector<std::string> params;
  // "WHERE 1 = 1" lets each optional condition start with AND. The left join keeps books that have
  // no statistics row.
  std::string sql = fmt::format(
      "SELECT {} FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid\n         WHERE 1 = 1",
      db::kBookListItemColumns);
  if (!trim_unicode_whitespace(normalized).empty()) {
    params.push_back(like_pattern(normalized));
    sql += " AND (b.title LIKE ?1 ESCAPE '\\' OR b.author LIKE ?1 ESCAPE '\\')";
  }
  if (cursor) {
    // Numbers follow the parameters already pushed: with a search text the title is ?2 and the
    // uuid ?3, without one ?1 and ?2.
    const size_t n = params.size() + 1;
    params.push_back(cursor->last_title);
    params.push_back(cursor->last_uuid);
    // This condition must use the same collation and keys as the ORDER BY, or rows would be
    // skipped or repeated.
    sql += fmt::format(
        " AND (b.title COLLATE NOCASE > ?{0} COLLATE NOCASE\n                OR (b.title COLLATE "
        "NOCASE = ?{0} COLLATE NOCASE AND b.uuid > ?{1}))",
        n, n + 1);
  }
  params.push_back(std::to_string(kLibraryPageQueryLimit));
  sql += fmt::format(" ORDER BY b.title COLLATE NOCASE ASC, b.uuid ASC LIMIT ?{}", params.size());

  auto stmt = BQ_TRY(conn.prepare(sql));
  for (size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
  while (BQ_TRY(stmt.step())) page.items.push_back(BQ_TRY(db::book_list_item_from_row(stmt)));

  if (page.items.size() > kLibraryPageBlockSize) {
    page.items.resize(kLibraryPageBlockSize);
    page.has_more = true;
    // Taken after the resize, so the cursor names the last row returned; naming the dropped extra
    // row would skip it on the next page.
    const db::LibraryBook& last = page.items.back();
    page.next_cursor = encode_book_picker_cursor(
        BookPickerCursor{normalized, last.title, last.uuid, page.projection_revision});
  }
  return page;
}

}  // namespace bq::library::queries
