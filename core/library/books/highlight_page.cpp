/*
 * Serves highlights page by page by keyset: a cursor names the last row handed out, and the next
 * query continues strictly after it. The cursor travels as JSON in base64url and carries the
 * revision string, whose part before the colon ties it to one book or to the whole library.
 */
#include "core/library/books/highlight_page.h"

#include <fmt/format.h>

#include "core/library/queries/cursor_codec.h"

namespace bq::library::books {

namespace {

// The quoted highlights are listed once per page rather than looked for
// again for every highlight.
std::string page_selection() {
  // The inner join leaves out highlights whose book has no row. The text ends inside the WHERE
  // clause so that the caller can append further AND conditions.
  return fmt::format(
      "SELECT {} FROM book_highlights h JOIN books b ON b.uuid = h.book_uuid "
      "WHERE h.deleted_at IS NULL AND h.uuid NOT IN ({})",
      db::row_columns<db::BookHighlightWithBook>("b"), db::kQuotedHighlightUuids);
}

}  // namespace

std::string highlight_projection_revision(const std::optional<std::string>& book_uuid) {
  return book_uuid.value_or("*") + ":v2";
}

std::string encode_highlight_page_cursor(const HighlightPageCursor& cursor) {
  return library::queries::base64url_encode(json::write(cursor));
}

Result<HighlightPageCursor> decode_highlight_page_cursor(std::string_view text) {
  // Text that is too long, badly encoded or not a cursor record fails with one and the same
  // message. The length is checked first, before any decoding work.
  auto invalid = [] { return fail(std::string(kInvalidHighlightListCursor)); };
  if (text.size() > library::queries::kMaxCursorTextBytes) return invalid();
  auto bytes = library::queries::base64url_decode(text);
  if (!bytes) return invalid();
  auto cursor = json::read_text<HighlightPageCursor>(*bytes);
  if (!cursor) return invalid();
  return *cursor;
}

Result<HighlightPage> list_highlights_page(db::Connection& conn,
                                           const std::optional<std::string>& book_uuid,
                                           const std::optional<std::string>& cursor_text) {
  HighlightPage page;
  page.projection_revision = highlight_projection_revision(book_uuid);
  std::optional<HighlightPageCursor> cursor;
  if (cursor_text) {
    cursor = BQ_TRY(decode_highlight_page_cursor(*cursor_text));
    // "b1:v2" gives the scope "b1". Used for the whole library, whose scope is "*", such a cursor
    // is refused.
    const std::string scope = cursor->revision.substr(0, cursor->revision.find(':'));
    if (scope != book_uuid.value_or("*")) return fail(std::string(kHighlightCursorMismatch));
  }
  std::string sql = page_selection();
  // Placeholder numbers depend on which filters are present: with a book and a cursor the limit is
  // ?4, with neither it is ?1. The binds below must follow the same order.
  int next = 1;
  if (book_uuid) sql += fmt::format(" AND h.book_uuid = ?{}", next++);
  if (cursor) {
    // The uuid settles equal times. After a cursor at (50, "m"), the rows (50, "k") and (49, "z")
    // qualify, but (50, "m") itself does not.
    sql += fmt::format(" AND (h.created_at < ?{0} OR (h.created_at = ?{0} AND h.uuid < ?{1}))",
                       next, next + 1);
    next += 2;
  }
  sql += fmt::format(" ORDER BY h.created_at DESC, h.uuid DESC LIMIT ?{}", next);
  auto stmt = BQ_TRY(conn.prepare(sql));
  int index = 1;
  if (book_uuid) stmt.bind(index++, *book_uuid);
  if (cursor) {
    stmt.bind(index++, cursor->created_at);
    stmt.bind(index++, cursor->uuid);
  }
  stmt.bind(index, static_cast<int64_t>(kHighlightPageBlockSize + 1));
  while (BQ_TRY(stmt.step()))
    page.items.push_back(BQ_TRY(db::read_row<db::BookHighlightWithBook>(stmt)));
  // One row beyond the page is fetched to see whether more follow. With 101 rows the last is
  // dropped and the cursor points at the 100th, so the dropped row opens the next page; with
  // exactly 100 there is no next page.
  if (page.items.size() > kHighlightPageBlockSize) {
    page.items.resize(kHighlightPageBlockSize);
    page.has_more = true;
    const auto& last = page.items.back().highlight;
    page.next_cursor = encode_highlight_page_cursor(
        {last.updated_at, last.created_at, last.uuid, page.projection_revision});
  }
  return page;
}

}  // namespace bq::library::books
