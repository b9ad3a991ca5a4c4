/*
 * Serves one page of the note list and hands out a cursor that holds the sort position of the
 * page's last row. The next call decodes that cursor, checks it against the requested book and
 * selects the rows strictly after it, so notes added at the top do not shift later pages. Previews
 * are then loaded for the page's rows and joined by uuid.
 */
#include "core/library/notes/note_list_page.h"

#include <fmt/format.h>

#include <map>

#include "core/db/rows/notes/note_rows.h"
#include "core/library/queries/cursor_codec.h"

namespace bq::library::notes {

namespace {

// Oversized text, bad base64url and JSON of the wrong shape all give the same error. The revision
// is read but not compared.
Result<NotePageCursor> decode_note_page_cursor(std::string_view text) {
  auto invalid = [] { return fail(std::string(kInvalidNoteListCursor)); };
  if (text.size() > queries::kMaxCursorTextBytes) return invalid();
  auto bytes = queries::base64url_decode(text);
  if (!bytes) return invalid();
  auto cursor = json::read_text<NotePageCursor>(*bytes);
  if (!cursor) return invalid();
  return *cursor;
}

}  // namespace

std::string encode_note_page_cursor(const NotePageCursor& cursor) {
  return queries::base64url_encode(json::write(cursor));
}

Result<NotePage> list_note_page(db::Connection& conn, const std::optional<std::string>& book_uuid,
                                const std::optional<std::string>& cursor_text) {
  // The row query and the preview load share this snapshot, so a note cannot vanish between them.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  std::optional<NotePageCursor> cursor;
  if (cursor_text) {
    cursor = BQ_TRY(decode_note_page_cursor(*cursor_text));
    // Both sides are optional, so a cursor of the whole library is also refused for a single book.
    if (cursor->related_book_uuid != book_uuid) {
      return fail(std::string(kNoteListCursorMismatch));
    }
  }
  std::string sql = db::kNoteSummarySelect + " WHERE deleted_at IS NULL";
  // Placeholders are numbered as clauses are added: with book and cursor they are ?1, then ?2 and
  // ?3, and the limit is ?4; with neither, the limit is ?1. The binds below must keep this order.
  int next = 1;
  if (book_uuid) sql += fmt::format(" AND related_book_uuid = ?{}", next++);
  if (cursor) {
    sql += fmt::format(" AND (created_at < ?{0} OR (created_at = ?{0} AND uuid < ?{1}))", next,
                       next + 1);
    next += 2;
  }
  sql += fmt::format(" ORDER BY created_at DESC, uuid DESC LIMIT ?{}", next);
  auto stmt = BQ_TRY(conn.prepare(sql));
  int index = 1;
  if (book_uuid) stmt.bind(index++, *book_uuid);
  if (cursor) {
    stmt.bind(index++, cursor->created_at);
    stmt.bind(index++, cursor->note_uuid);
  }
  // The extra row only tells whether more follow: 100 notes give no cursor, 101 give a page of 100
  // and a cursor.
  stmt.bind(index, static_cast<int64_t>(kNoteListPageSize + 1));
  std::vector<db::NoteSummary> rows;
  while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(db::note_summary_from_row(stmt)));

  NotePage page;
  if (rows.size() > kNoteListPageSize) {
    rows.resize(kNoteListPageSize);
    page.has_more = true;
    const auto& last = rows.back();
    page.next_cursor = encode_note_page_cursor(
        {book_uuid, last.updated_at, last.created_at, last.uuid, std::string(kNoteListRevision)});
  }
  std::vector<std::string> uuids;
  uuids.reserve(rows.size());
  for (const auto& row : rows) uuids.push_back(row.uuid);
  auto previews = BQ_TRY(load_notes_with_blocks(conn, uuids, 0));
  std::map<std::string, NoteListItem> by_uuid;
  for (auto& item : previews.items) by_uuid.emplace(item.note_uuid, std::move(item.preview));
  for (auto& row : rows) {
    auto found = by_uuid.find(row.uuid);
    if (found == by_uuid.end()) continue;
    page.items.push_back({std::move(row), std::move(found->second)});
  }
  BQ_CHECK(tx.commit());
  return page;
}

}  // namespace bq::library::notes
