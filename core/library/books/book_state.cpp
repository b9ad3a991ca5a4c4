/*
 * Reads a book's statistics row and changes its pin, review and finished mark, each change in its
 * own transaction. The review and the finished mark share a path: check the book, work out a stamp
 * no older than the stored one, upsert the row, then run the common follow-up and commit. The pin
 * lives in the books table instead and skips that follow-up, returning a change batch to its
 * caller. The two upserts write the same row, so each names only the columns it owns and leaves
 * the other's alone.
 */
#include "core/library/books/book_state.h"

#include "core/db/rows/books/book_rows.h"
#include "core/library/books/bookmarks.h"
#include "core/library/mutations/change_batches.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/queries/local_change_recording.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::library::books {

namespace {

// Catalogue upload, local change and the review's profile evidence: what
// follows every change of the review or the finished mark.
Result<db::LibraryBookStats> finish_user_state_change(db::Connection& conn,
                                                      std::string_view book_uuid, int64_t now) {
  // Needs the caller's transaction open and the book_stats row already written, since the stats
  // returned to the user are read back here. An error in any step returns before the caller
  // reaches its commit.
  BQ_CHECK(profile::record_book_profile_evidence(conn, book_uuid, now));
  BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  auto stats = BQ_TRY(get_book_stats(conn, book_uuid));
  BQ_CHECK(sync::local_state::enqueue_cloud_book_upsert(conn, book_uuid, now));
  BQ_CHECK(queries::record_book_local_mutation(conn, book_uuid, {}, now));
  // Both callers have just upserted the row, so the empty default is only a fallback.
  return stats.value_or(db::LibraryBookStats{});
}

}  // namespace

Result<BookReview> validate_book_rating(const std::optional<std::string>& rating,
                                        const std::optional<std::string>& comment) {
  BookReview review;
  if (rating) {
    auto trimmed = trim_unicode_whitespace(*rating);
    if (!trimmed.empty()) {
      // The comparison is case-sensitive and runs on the trimmed text: " good " passes as "good",
      // while "Good" is an error.
      if (trimmed != "good" && trimmed != "average" && trimmed != "bad") {
        return fail(Error(error_code::kInvalidBookRating, std::string(kInvalidBookRating)));
      }
      review.rating = std::string(trimmed);
    }
  }
  if (comment) {
    auto trimmed = trim_unicode_whitespace(*comment);
    if (!trimmed.empty()) review.comment = std::string(trimmed);
  }
  return review;
}

Result<std::optional<db::LibraryBookStats>> get_book_stats(db::Connection& conn,
                                                           std::string_view book_uuid) {
  // The reads below go by position, 0 to 13 in the order of this list, so a column added or moved
  // here must be moved there too.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT last_read_at, last_cfi, last_href, last_chapter_label, last_percentage, "
      "total_read_seconds, total_estimated_chars, reading_session_count, total_readable_chars, "
      "finished_at, user_rating, user_comment, user_state_updated_at, updated_at "
      "FROM book_stats WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  // No row is a normal answer, given as an empty optional; a failed query comes back as an error
  // instead.
  if (!BQ_TRY(stmt.step())) return std::optional<db::LibraryBookStats>();
  db::LibraryBookStats s;
  s.last_read_at = BQ_TRY(stmt.optional_integer(0));
  s.last_cfi = BQ_TRY(stmt.optional_text(1));
  s.last_href = BQ_TRY(stmt.optional_text(2));
  s.last_chapter_label = BQ_TRY(stmt.optional_text(3));
  s.last_percentage = BQ_TRY(stmt.optional_real(4));
  // The upserts below create a row without naming these three totals, so for a book that has a
  // review but was never read they come from the table's defaults.
  s.total_read_seconds = BQ_TRY(stmt.integer(5));
  s.total_estimated_chars = BQ_TRY(stmt.integer(6));
  s.reading_session_count = BQ_TRY(stmt.integer(7));
  s.total_readable_chars = BQ_TRY(stmt.optional_integer(8));
  s.finished_at = BQ_TRY(stmt.optional_integer(9));
  s.user_rating = BQ_TRY(stmt.optional_text(10));
  s.user_comment = BQ_TRY(stmt.optional_text(11));
  s.user_state_updated_at = BQ_TRY(stmt.optional_integer(12));
  s.updated_at = BQ_TRY(stmt.optional_integer(13));
  return std::optional<db::LibraryBookStats>(std::move(s));
}

Result<PinResult> set_book_pinned(db::Connection& conn, std::string_view book_uuid, bool pinned) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // The UPDATE below also touches no row when the flag already has the wanted value, so a missing
  // book has to be found out beforehand.
  if (!BQ_TRY(db::get_book(conn, book_uuid)))
    return fail(Error(error_code::kBookNotFound, std::string(kBookNotFound)));
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE books SET is_pinned=?2 WHERE uuid=?1 AND is_pinned != ?2"));
  stmt.bind_all(book_uuid, pinned);
  BQ_CHECK(stmt.run());
  PinResult result;
  result.pinned = pinned;
  // This must directly follow the UPDATE, because the count belongs to the latest write. Pinning a
  // pinned book matches no row, thanks to the is_pinned != ?2 condition, and yields a fresh batch
  // that names no book.
  result.batch = conn.changes() > 0 ? mutations::shelf_change_notice({std::string(book_uuid)})
                                    : domain::new_change_batch();
  BQ_CHECK(tx.commit());
  return result;
}

namespace {

// Devices keep a book's newest review and finished state, told by their
// time: a change made while the state it replaces is stamped later than
// this computer's clock (the clock was set back, or a state came from a
// device whose clock is ahead) is stamped just past it, so that the
// replaced state does not come back from the account.
Result<int64_t> user_state_stamp(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  // A missing row or an empty stamp counts as 0, so now is used. With 10000 stored, a change at
  // 6400 is stamped 10001, and one at 10000 or 10040 keeps its own time.
  const auto stats = BQ_TRY(get_book_stats(conn, book_uuid));
  return stamp_past(stats ? stats->user_state_updated_at.value_or(0) : 0, now);
}

}  // namespace

Result<db::LibraryBookStats> set_book_review(db::Connection& conn, std::string_view book_uuid,
                                             const std::optional<std::string>& rating,
                                             const std::optional<std::string>& comment,
                                             int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // The book is checked before the rating, so an unknown book with a bad rating is reported as not
  // found.
  BQ_CHECK(require_book(conn, book_uuid));
  const auto review = BQ_TRY(validate_book_rating(rating, comment));
  // The review is replaced as a whole: a rating or comment not given overwrites the stored one
  // with NULL. finished_at is not named, so an existing mark survives.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_stats (book_uuid, user_rating, user_comment, user_state_updated_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(book_uuid) DO UPDATE SET "
      "user_rating = excluded.user_rating, user_comment = excluded.user_comment, "
      "user_state_updated_at = excluded.user_state_updated_at, updated_at = excluded.updated_at"));
  // The stamp is worked out while binding, before the statement runs; afterwards the stored time
  // it has to pass would already be overwritten.
  stmt.bind_all(book_uuid, review.rating, review.comment,
                BQ_TRY(user_state_stamp(conn, book_uuid, now)));
  BQ_CHECK(stmt.run());
  auto stats = BQ_TRY(finish_user_state_change(conn, book_uuid, now));
  BQ_CHECK(tx.commit());
  return stats;
}

Result<db::LibraryBookStats> set_book_finished_state(db::Connection& conn,
                                                     std::string_view book_uuid,
                                                     std::optional<int64_t> finished_at,
                                                     int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  BQ_CHECK(require_book(conn, book_uuid));
  // The two NULLs serve only a new row. On conflict the rating and comment are missing from the
  // SET list and so are kept, while an empty finished_at clears the mark.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_stats (book_uuid, finished_at, user_rating, user_comment, "
      "user_state_updated_at, updated_at) VALUES (?1, ?2, NULL, NULL, ?3, ?3) "
      "ON CONFLICT(book_uuid) DO UPDATE SET finished_at = excluded.finished_at, "
      "user_state_updated_at = excluded.user_state_updated_at, updated_at = excluded.updated_at"));
  // finished_at is the time the caller gives for finishing the book and may lie far from the
  // stamp, which orders this change among others.
  stmt.bind_all(book_uuid, finished_at, BQ_TRY(user_state_stamp(conn, book_uuid, now)));
  BQ_CHECK(stmt.run());
  auto stats = BQ_TRY(finish_user_state_change(conn, book_uuid, now));
  BQ_CHECK(tx.commit());
  return stats;
}

}  // namespace bq::library::books
