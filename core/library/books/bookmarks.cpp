/*
 * Lists, saves and removes a book's bookmarks, which are identified by the book and the trimmed
 * cfi. Removal marks the row as deleted instead of dropping it, and saving at the same cfi brings
 * that row back under its old uuid. Both writes move the row's time past the stored one, set it to
 * pending and queue a push under a key shared by the book, inside one transaction. The book check
 * here also serves the review and finished-mark code.
 */
#include "core/library/books/bookmarks.h"

#include <algorithm>
#include <limits>

#include "core/db/rows/books/book_rows.h"
#include "core/library/queries/local_change_recording.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"

namespace bq::library::books {

namespace {

// Gives a time strictly later than the previous one, even within the same second: now 50 over 10
// gives 50, over 50 gives 51, over 70 gives 71. The largest int64_t is kept as it is, because
// adding 1 would overflow.
int64_t next_write_time(int64_t now, int64_t previous_updated_at) {
  const int64_t bumped = previous_updated_at == std::numeric_limits<int64_t>::max()
                             ? previous_updated_at
                             : previous_updated_at + 1;
  return std::max(now, bumped);
}

}  // namespace

// Turns a missing book into the kBookNotFound error, while a failed query keeps its own error.
Status require_book(db::Connection& conn, std::string_view book_uuid) {
  if (!BQ_TRY(db::book_uuid_exists(conn, book_uuid)))
    return fail(Error(error_code::kBookNotFound, std::string(kBookNotFound)));
  return {};
}

// Saving and removing use the same key, "structured:b1" for book b1, so the pushes of one book can
// be brought together.
std::string structured_coalesce_key(std::string_view book_uuid) {
  return "structured:" + std::string(book_uuid);
}

// An unknown book is an error, not an empty list. Deleted rows are left out, and the uuid settles
// the order of bookmarks created in the same second.
Result<std::vector<db::BookBookmark>> list_book_bookmarks(db::Connection& conn,
                                                          std::string_view book_uuid) {
  BQ_CHECK(require_book(conn, book_uuid));
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, book_uuid, cfi, href, chapter_label, text_snapshot, percentage, created_at, "
      "updated_at, deleted_at FROM book_bookmarks WHERE book_uuid = ?1 AND deleted_at IS NULL "
      "ORDER BY created_at ASC, uuid ASC"));
  stmt.bind(1, book_uuid);
  std::vector<db::BookBookmark> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::bookmark_from_row(stmt)));
  return out;
}

Result<db::BookBookmark> upsert_book_bookmark(db::Connection& conn, std::string_view book_uuid,
                                              const BookBookmarkUpsert& payload, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  BQ_CHECK(require_book(conn, book_uuid));
  const std::string cfi(trim_unicode_whitespace(payload.cfi));
  // The cfi is half of the row's identity, so a blank one is refused before anything is written.
  if (cfi.empty()) return fail(std::string(kBookmarkCfiRequired));
  const auto existing = BQ_TRY(db::find_bookmark_by_cfi(conn, book_uuid, cfi));
  const int64_t at = existing ? next_write_time(now, existing->updated_at) : now;
  // On conflict uuid and created_at are not in the SET list, so the bookmark keeps its identity
  // and its place in the list. Setting deleted_at to NULL revives a removed one.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, href, chapter_label, text_snapshot, "
      "percentage, created_at, updated_at, deleted_at, sync_status, last_synced_at, "
      "last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, NULL, 'pending', NULL, NULL) "
      "ON CONFLICT(book_uuid, cfi) DO UPDATE SET href = excluded.href, "
      "chapter_label = excluded.chapter_label, text_snapshot = excluded.text_snapshot, "
      "percentage = excluded.percentage, updated_at = excluded.updated_at, deleted_at = NULL, "
      "sync_status = 'pending', last_sync_error = NULL"));
  stmt.bind_all(new_uuid_string(), book_uuid, cfi, trimmed_or_none(payload.href),
                trimmed_or_none(payload.chapter_label), trimmed_or_none(payload.text_snapshot),
                payload.percentage, at);
  BQ_CHECK(stmt.run());
  // The uuid generated above is thrown away when the row already existed, so the stored row is
  // read back to name the right bookmark in the push.
  auto row = BQ_TRY(db::find_bookmark_by_cfi(conn, book_uuid, cfi));
  if (!row) return fail(std::string(kBookmarkNotFoundAfterUpsert));
  BQ_CHECK(queries::record_structured_push(conn, structured_coalesce_key(book_uuid),
                                           {"bookmark:" + row->uuid}, now));
  BQ_CHECK(tx.commit());
  return *row;
}

Result<bool> remove_book_bookmark(db::Connection& conn, std::string_view book_uuid,
                                  std::string_view cfi) {
  const auto now = static_cast<int64_t>(unix_now_secs());
  const std::string trimmed(trim_unicode_whitespace(cfi));
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // The live bookmark has to be found before the UPDATE, since the list skips deleted rows.
  // Listing also makes an unknown book fail here.
  std::optional<std::string> live_uuid;
  for (const auto& bookmark : BQ_TRY(list_book_bookmarks(conn, book_uuid))) {
    if (bookmark.cfi == trimmed) {
      live_uuid = bookmark.uuid;
      break;
    }
  }
  // Devices keep a bookmark's newest change, told by its time: a removal
  // made while the bookmark is stamped later than this computer's clock
  // (the clock was set back, or the bookmark came from a device whose clock
  // is ahead) is stamped just past it, so that the bookmark does not come
  // back from the account.
  const auto existing = BQ_TRY(db::find_bookmark_by_cfi(conn, book_uuid, trimmed));
  // The later of the two stored times counts: with updated_at 900 and a clock at 500 the removal
  // is stamped 901.
  const int64_t at =
      existing ? stamp_past(std::max(existing->updated_at, existing->deleted_at.value_or(0)), now)
               : now;
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_bookmarks SET deleted_at = ?3, updated_at = ?3, sync_status = 'pending', "
      "last_sync_error = NULL WHERE book_uuid = ?1 AND cfi = ?2"));
  stmt.bind_all(book_uuid, trimmed, at);
  BQ_CHECK(stmt.run());
  // Only the removal of a live bookmark is pushed and reported as true; a cfi with no live
  // bookmark returns false without an error.
  if (live_uuid) {
    BQ_CHECK(queries::record_structured_push(conn, structured_coalesce_key(book_uuid),
                                             {"bookmark:" + *live_uuid}, now));
  }
  BQ_CHECK(tx.commit());
  return live_uuid.has_value();
}

}  // namespace bq::library::books
