/*
 * Keeps an account's cover-transfer intent in step with its cover receipts, and fills in receipts
 * for books that have none yet. Scheduling reads the earliest pending receipt, pulls in failed
 * ones that wait too long, and then moves an open intent forward or creates one. The two halves
 * meet in the data migrations table: the bootstrap writes an "observed" and later a "complete"
 * mark for each account, and while only the first is present scheduling treats the work as due at
 * once.
 */
#include "core/sync/local_state/covers/cover_scheduling.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/saturating_time.h"

namespace bq::sync::local_state {

namespace {

// In seconds, added to now to give the latest time a failed transfer may wait for.
constexpr int64_t kFailedCoverWaitCap = 60;
// Both the query's limit and the test for a short batch use this number; they have to stay the
// same, or the bootstrap would be marked complete too early or not at all.
constexpr int64_t kBootstrapBatch = 32;

Result<bool> migration_recorded(db::Connection& conn, const std::string& key) {
  const auto found = BQ_TRY(db::query_optional(
      conn, "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations WHERE migration_key=?1)",
      &db::Statement::boolean, key));
  return found.value_or(false);
}

// OR IGNORE keeps the first completion time when the key is recorded again, so callers may repeat
// it freely.
Status record_migration(db::Connection& conn, const std::string& key, int64_t now) {
  return run_bound(conn,
                   "INSERT OR IGNORE INTO brindlequay_data_migrations(migration_key,completed_at) "
                   "VALUES(?1,?2)",
                   key, now);
}

}  // namespace

Status schedule_cover_transfer(db::Connection& conn, std::string_view account_key, int64_t now) {
  if (!BQ_TRY(read_bool_setting(conn, "cloud.sync.enabled"))) return {};
  const auto current = BQ_TRY(configured_sync_account_key(conn));
  if (!current || *current != account_key) return {};
  const int64_t cap = saturating_add(now, kFailedCoverWaitCap);
  // Covers refused as unusable images by an earlier version are tried once
  // more: an SVG cover is now sent as the picture it draws, and one that
  // cannot be drawn no longer waits in the queue for ever (an earlier
  // version left it pending, a cover step due at the end of time).
  const std::string retry_key = "cover-invalid-image-retry-v2:" + std::string(account_key);
  // The key holds the account, so each account gets this retry once. The mark is written after the
  // update: if the update fails, the next call tries again.
  if (!BQ_TRY(migration_recorded(conn, retry_key))) {
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_book_cover_receipts SET next_attempt_at=?2 WHERE "
                       "account_key=?1 AND last_error='cover_invalid_image'",
                       account_key, now));
    BQ_CHECK(record_migration(conn, retry_key, now));
  }

  // An aggregate without GROUP BY gives one row even when nothing matches; MIN is then NULL, which
  // leaves `due` empty, and COALESCE turns the missing flag into 0.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT MIN(r.next_attempt_at),"
      " COALESCE(MAX(CASE WHEN r.last_error='cover_transfer_failed' AND r.next_attempt_at>?2 "
      "THEN 1 ELSE 0 END),0)"
      " FROM cloud_book_cover_receipts r JOIN books b ON b.uuid=r.book_uuid"
      " WHERE r.book_uuid NOT IN (SELECT book_uuid FROM excluded_book_ids) AND r.account_key=?1 "
      "AND r.pending=1"));
  stmt.bind_all(account_key, cap);
  std::optional<int64_t> due;
  bool failed_beyond_cap = false;
  if (BQ_TRY(stmt.step())) {
    due = BQ_TRY(stmt.optional_integer(0));
    failed_beyond_cap = BQ_TRY(stmt.integer(1)) != 0;
  }
  // Ends the read before the receipts it went over are updated below.
  BQ_CHECK(stmt.reset());
  // With now = 1000 the cap is 1060: a failed receipt due at 5000 is rewritten to 1060. `due` was
  // read before that update, so it is lowered here too; if another receipt was due at 1010, it
  // stays 1010.
  if (failed_beyond_cap) {
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_book_cover_receipts SET next_attempt_at=?2"
                       " WHERE account_key=?1 AND pending=1 AND last_error='cover_transfer_failed'"
                       " AND next_attempt_at>?2",
                       account_key, cap));
    due = due ? std::min(*due, cap) : cap;
  }

  const std::string key(account_key);
  // Observed but not complete means at least one full batch has run and more books may follow.
  const bool bootstrap_pending =
      BQ_TRY(migration_recorded(conn, "cover-observed:" + key)) &&
      !BQ_TRY(migration_recorded(conn, "cover-bootstrap-complete:" + key));
  std::optional<int64_t> target;
  if (bootstrap_pending) {
    target = due ? std::min(*due, now) : now;
  } else {
    target = due;
  }
  // No pending receipt and no unfinished bootstrap: an intent that is already open is left as it
  // is.
  if (!target) return {};
  // An overdue receipt, or one reset to 0, counts as due now and not in the past.
  const int64_t due_at = std::max(*target, now);

  const auto open = BQ_TRY(
      db::query_optional(conn,
                         "SELECT EXISTS(SELECT 1 FROM cloud_sync_intents WHERE account_key=?1 AND "
                         "reason='cover_transfer' AND status IN ('pending','running'))",
                         &db::Statement::boolean, account_key));
  // A running intent also counts as open, but the update touches pending ones only. While one
  // runs, no second intent is added and its time stays unchanged. MIN lets the time move forward
  // to an earlier moment, never back.
  if (open.value_or(false)) {
    return run_bound(conn,
                     "UPDATE cloud_sync_intents SET earliest_at=MIN(earliest_at,?2)"
                     " WHERE account_key=?1 AND reason='cover_transfer' AND status='pending'",
                     account_key, due_at);
  }
  LocalChangeIntent intent;
  intent.reason = "cover_transfer";
  intent.scopes = {"catalog"};
  intent.entity_keys = {"cover-transfer"};
  intent.coalesce_key = "cover-transfer";
  intent.requires_scan = false;
  intent.evidence_json = "{}";
  // The due time stands in for the current time, so the intent is scheduled relative to the moment
  // the transfer is needed.
  intent.now = due_at;
  BQ_CHECK(schedule_cloud_sync_intent(conn, account_key, std::move(intent)));
  // The reason's default delay must not push the intent past its target.
  return run_bound(conn,
                   "UPDATE cloud_sync_intents SET earliest_at=MIN(earliest_at,?2)"
                   " WHERE account_key=?1 AND reason='cover_transfer' AND status='pending'",
                   account_key, due_at);
}

Status bootstrap_cover_receipts(db::Connection& conn, int64_t now) {
  const auto account_key = BQ_TRY(configured_sync_account_key(conn));
  if (!account_key) return {};
  if (BQ_TRY(migration_recorded(conn, "cover-bootstrap-complete:" + *account_key))) return {};

  std::vector<std::string> books;
  {
    // Books that already have a receipt for this account are left out, so each call goes on where
    // the last one stopped without a stored position. The block ends the statement before the loop
    // below writes to the same tables.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT b.uuid FROM books b WHERE b.uuid NOT IN (SELECT book_uuid FROM excluded_book_ids)"
        " AND (b.cover_path IS NOT NULL OR b.cover_source_type='generated' OR EXISTS(SELECT 1 "
        "FROM book_cover_selections s WHERE s.book_uuid=b.uuid))"
        " AND NOT EXISTS(SELECT 1 FROM cloud_book_cover_receipts r WHERE r.book_uuid=b.uuid AND "
        "r.account_key=?1) ORDER BY b.uuid LIMIT ?2"));
    stmt.bind_all(*account_key, kBootstrapBatch);
    while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(stmt.text(0)));
  }
  const int64_t clock = std::max<int64_t>(now, 1);
  for (const std::string& book : books) {
    const auto version = BQ_TRY(db::query_optional(
        conn, "SELECT MAX(updated_at,1) FROM books WHERE uuid=?1", &db::Statement::integer, book));
    // A selection already stored keeps its version. A new one takes the book's update time, held
    // to the present so that a book stamped in the future does not start with a version ahead of
    // the clock.
    if (!BQ_TRY(read_cover_selection(conn, book))) {
      BQ_CHECK(save_book_cover_selection(conn, book, std::min(version.value_or(1), clock)));
    }
    BQ_CHECK(ensure_cover_receipt(conn, book));
  }
  const auto key = BQ_TRY(configured_sync_account_key(conn));
  if (!key) return {};
  BQ_CHECK(record_migration(conn, "cover-observed:" + *key, now));
  // With 40 books the first call takes 32 and the second 8, which completes the bootstrap. With
  // exactly 32 it takes a further, empty batch to find that out.
  if (static_cast<int64_t>(books.size()) < kBootstrapBatch) {
    BQ_CHECK(record_migration(conn, "cover-bootstrap-complete:" + *key, now));
  }
  return {};
}

}  // namespace bq::sync::local_state
