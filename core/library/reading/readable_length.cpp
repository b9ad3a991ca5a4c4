/*
 * Applies a newly known book length in one unit of work: pending fractions in the slices become
 * characters, a progress intent is recorded for each changed slice, the length is stored and the
 * daily statistics are rebuilt. The public function decides who owns the transaction around these
 * steps.
 */
#include "core/library/reading/readable_length.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/library/reading/book_reading_state.h"
#include "core/library/reading/reading_session_slices.h"

namespace bq::library::reading {

namespace {

Result<bool> apply_in_transaction(db::Connection& conn, std::string_view book_uuid, int64_t total,
                                  int64_t now) {
  // An unknown book fails here, before anything is written.
  BQ_CHECK(require_book(conn, book_uuid));
  // The slice's clock moves one second past its synchronised value, so the
  // re-estimated slice wins over the copy other devices hold.
  auto update = BQ_TRY(conn.prepare_cached(
      "UPDATE book_reading_session_slices SET estimated_chars = MIN(9223372036854775807, "
      "CAST(ROUND(estimated_chars + pending_progress * ?2) AS INTEGER)), pending_progress = 0, "
      "updated_at = MIN(9223372036854775807, updated_at + 1), sync_status = 'pending', "
      "last_sync_error = NULL, next_sync_attempt_at = NULL WHERE book_uuid = ?1 AND "
      "pending_progress > 0 AND deleted_at IS NULL RETURNING session_uuid, local_date"));
  // With 10 characters, 0.25 pending and a total of 1000, a slice becomes 10 + 250 = 260. The same
  // statement clears the fraction, so a repeated call cannot add it twice.
  update.bind_all(book_uuid, total);
  std::vector<std::pair<std::string, std::string>> changed;
  while (BQ_TRY(update.step())) {
    changed.emplace_back(BQ_TRY(update.text(0)), BQ_TRY(update.text(1)));
  }
  for (const auto& [session_uuid, local_date] : changed) {
    BQ_CHECK(record_reader_progress_intent(conn, session_uuid, book_uuid, local_date, now));
  }
  // On conflict just the length is replaced; an existing row keeps its updated_at.
  auto store = BQ_TRY(conn.prepare_cached(
      "INSERT INTO book_stats (book_uuid, total_readable_chars, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(book_uuid) DO UPDATE SET total_readable_chars = excluded.total_readable_chars"));
  store.bind_all(book_uuid, total, now);
  BQ_CHECK(store.run());
  // The rebuild follows the slice update so that the daily figures include the new estimates.
  BQ_CHECK(db::rebuild_book_reading_daily_stats(conn, book_uuid));
  return !changed.empty();
}

}  // namespace

Result<bool> apply_book_readable_length(db::Connection& conn, std::string_view book_uuid,
                                        int64_t total_readable_chars, int64_t now) {
  // SQLite does not nest BEGIN, so an open transaction is joined. Commit, and rollback after a
  // failure, are then left to the caller.
  if (conn.in_transaction()) {
    return apply_in_transaction(conn, book_uuid, total_readable_chars, now);
  }
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const bool changed = BQ_TRY(apply_in_transaction(conn, book_uuid, total_readable_chars, now));
  BQ_CHECK(tx.commit());
  return changed;
}

}  // namespace bq::library::reading
