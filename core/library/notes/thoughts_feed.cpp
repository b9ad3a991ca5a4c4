/*
 * Builds one page of the thoughts timeline in two stages. A single SQL statement, joined from the
 * pieces below, picks the kind, uuid and time of the page's entries; the full notes, highlights
 * and books are then loaded by those uuids. Both stages run in one read transaction, so they see
 * the same data. A cursor carries the last entry's sort key together with its query, and the next
 * call resumes just after that entry.
 */
#include "core/library/notes/thoughts_feed.h"

#include <map>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/domain/change_batch.h"
#include "core/library/queries/cursor_codec.h"

namespace bq::library::notes {

namespace {

// ?1 and ?2 switch notes and highlights on, and a null ?3 means every book. The text stops inside
// the open NOT IN list: kQuotedHighlightUuids goes there, and kFeedEnd closes it. That subquery
// must yield no NULL, or NOT IN would hold for no highlight.
constexpr std::string_view kFeed = R"sql(WITH feed AS (
  SELECT n.uuid, 'note' AS kind, n.created_at AS timestamp, n.related_book_uuid AS book_uuid
  FROM notes n WHERE n.deleted_at IS NULL AND ?1
    AND (?3 IS NULL OR n.related_book_uuid = ?3)
  UNION ALL
  SELECT h.uuid, 'highlight', h.created_at, h.book_uuid
  FROM book_highlights h JOIN books b ON b.uuid = h.book_uuid
  WHERE h.deleted_at IS NULL AND ?2 AND (?3 IS NULL OR h.book_uuid = ?3)
    AND h.uuid NOT IN ()sql";
constexpr std::string_view kFeedEnd = "))\n, displayed AS (";

constexpr std::string_view kUngrouped = "SELECT uuid, kind, timestamp, 1 AS count FROM feed";

// The join drops entries whose book has no row in books. They don't return through the second
// branch either, since their book_uuid is not null.
constexpr std::string_view kGrouped = R"sql(
  SELECT f.book_uuid AS uuid, 'book' AS kind, MAX(f.timestamp) AS timestamp, COUNT(*) AS count
  FROM feed f JOIN books b ON b.uuid = f.book_uuid GROUP BY f.book_uuid
  UNION ALL SELECT uuid, kind, timestamp, 1 FROM feed WHERE book_uuid IS NULL)sql";

// Time runs down while kind and uuid run up, so the cursor test needs both comparisons. After note
// n1 at time 100, highlights at 100 are already past and note n2 at 100 comes next. The limit is
// kThoughtsPageSize plus one; change them together.
constexpr std::string_view kPage = R"sql() SELECT uuid, kind, timestamp, count FROM displayed
WHERE ?4 IS NULL OR timestamp < ?4 OR (timestamp = ?4 AND (kind, uuid) > (?5, ?6))
ORDER BY timestamp DESC, kind ASC, uuid ASC LIMIT 51)sql";

// The highlight with its book's title and author, in the row record's columns.
std::string highlight_select() {
  return "SELECT " + db::row_columns<db::BookHighlightWithBook>("b") +
         " FROM book_highlights h JOIN books b ON b.uuid = h.book_uuid WHERE h.uuid = ?1";
}

struct FeedEntry {
  std::string uuid;
  std::string kind;
  int64_t timestamp = 0;
  int64_t count = 0;
};

// Length is checked before decoding, so an overlong text costs no work. A cursor made under other
// filters is refused, because its position means nothing in another feed.
Result<ThoughtsCursor> decode_cursor(std::string_view text, const ThoughtsQuery& query) {
  if (text.size() > queries::kMaxCursorTextBytes) return fail("cursor is too long");
  const std::string bytes = BQ_TRY(queries::base64url_decode(text));
  auto cursor = BQ_TRY(json::read_text<ThoughtsCursor>(bytes));
  if (cursor.version != 1 || !(cursor.query == query)) {
    return fail(std::string(kThoughtsCursorMismatch));
  }
  return cursor;
}

// Resets first because one prepared statement serves all highlights of a page. A missing row is an
// error, not a skip.
Result<db::BookHighlightWithBook> read_highlight(db::Statement& stmt, std::string_view uuid) {
  BQ_CHECK(stmt.reset());
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
  return db::read_row<db::BookHighlightWithBook>(stmt);
}

}  // namespace

std::string encode_thoughts_cursor(const ThoughtsQuery& query, int64_t timestamp,
                                   std::string_view kind, std::string_view uuid) {
  ThoughtsCursor cursor;
  cursor.query = query;
  cursor.timestamp = timestamp;
  cursor.kind = std::string(kind);
  cursor.uuid = std::string(uuid);
  return queries::base64url_encode(json::write(cursor));
}

Result<ThoughtsPage> list_thoughts_feed_page(db::Connection& conn, const ThoughtsQuery& query,
                                             const std::optional<std::string>& cursor_text) {
  std::optional<ThoughtsCursor> cursor;
  if (cursor_text) cursor = BQ_TRY(decode_cursor(*cursor_text, query));
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  std::string sql(kFeed);
  sql += db::kQuotedHighlightUuids;
  sql += kFeedEnd;
  sql += query.group_by_book ? kGrouped : kUngrouped;
  sql += kPage;
  auto stmt = BQ_TRY(conn.prepare(sql));
  // Parameters 4 to 6 stay unbound on the first page; SQLite reads them as NULL, which turns the
  // cursor test off.
  stmt.bind_all(query.show_notes ? 1 : 0, query.show_highlights ? 1 : 0, query.book_uuid);
  if (cursor) {
    stmt.bind(4, cursor->timestamp);
    stmt.bind(5, cursor->kind);
    stmt.bind(6, cursor->uuid);
  }
  std::vector<FeedEntry> entries;
  while (BQ_TRY(stmt.step())) {
    FeedEntry entry;
    entry.uuid = BQ_TRY(stmt.text(0));
    entry.kind = BQ_TRY(stmt.text(1));
    entry.timestamp = BQ_TRY(stmt.integer(2));
    entry.count = BQ_TRY(stmt.integer(3));
    entries.push_back(std::move(entry));
  }
  ThoughtsPage page;
  // The 51st row only proves that more follows. It is dropped, and the cursor names the 50th.
  if (entries.size() > kThoughtsPageSize) {
    entries.resize(kThoughtsPageSize);
    page.has_more = true;
    const FeedEntry& last = entries.back();
    page.next_cursor = encode_thoughts_cursor(query, last.timestamp, last.kind, last.uuid);
  }

  const std::vector<std::string> note_uuids = domain::note_uuids_of_page(entries);
  if (!note_uuids.empty()) {
    auto previews = BQ_TRY(load_notes_with_blocks(conn, note_uuids, 0));
    std::map<std::string, NoteListItem> by_uuid;
    for (auto& item : previews.items) by_uuid.emplace(item.note_uuid, std::move(item.preview));
    auto summaries = BQ_TRY(db::list_note_summaries(conn, note_uuids));
    for (auto& summary : summaries) {
      auto found = by_uuid.find(summary.uuid);
      if (found == by_uuid.end()) continue;
      page.notes.push_back({std::move(summary), std::move(found->second)});
    }
  }

  std::optional<db::Statement> highlight_stmt;
  for (const FeedEntry& entry : entries) {
    if (entry.kind == "highlight") {
      if (!highlight_stmt) highlight_stmt = BQ_TRY(conn.prepare(highlight_select()));
      page.highlights.push_back(BQ_TRY(read_highlight(*highlight_stmt, entry.uuid)));
    } else if (entry.kind == "book") {
      auto book = BQ_TRY(db::get_book(conn, entry.uuid));
      if (!book) continue;
      page.books.push_back({std::move(*book), entry.timestamp, static_cast<uint64_t>(entry.count)});
    }
  }
  BQ_CHECK(tx.commit());
  return page;
}

}  // namespace bq::library::notes
