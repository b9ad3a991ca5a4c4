/*
 * Moves the reading position rows of cloud_sync_queue through their upload states. A claim first
 * sees to it that a position has an active row, then sets the due rows running and counts the
 * attempt. Completion compares active rows with book_reading_positions and marks them done, and
 * collapsing works through the keys that have more than one active row. The key is the book uuid,
 * a colon and the device uuid; it is built once in C++ and once in SQL, and the two forms must
 * stay alike or rows stop matching their positions.
 */
#include "core/sync/local_state/position_uploads.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/claim_scope.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/sync_queue.h"

namespace bq::sync::local_state {

namespace {

// Rows with another status, such as 'done' or 'blocked', are outside this filter and so are left
// alone by completion and collapsing. The text joins its tests with AND alone, so it can be put
// beside further AND conditions without brackets.
constexpr std::string_view kActivePosition =
    "entity_type = 'reading_position' AND operation = 'upsert' AND direction = 'upload' "
    "AND status IN ('queued', 'running', 'failed')";

// Active rows whose position, of an existing book, does or does not match
// `position_condition` become done.
Result<int64_t> complete_rows(db::Connection& conn, std::string_view matching,
                              std::string_view position_condition, int64_t now) {
  // With "EXISTS" a row is completed when its position meets the condition. With "NOT EXISTS" it
  // is completed when no such position is found, which covers a missing book, a missing position
  // and one that fails the condition. Both strings become part of the SQL, so they have to be
  // fixed text and not data.
  return run_counting(
      conn,
      fmt::format("UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, "
                  "last_error = NULL, next_attempt_at = NULL, updated_at = ?1 WHERE {} AND {} "
                  "(SELECT 1 FROM book_reading_positions p JOIN books b ON b.uuid = p.book_uuid "
                  "WHERE p.book_uuid || ':' || p.device_uuid = cloud_sync_queue.entity_uuid "
                  "AND {})",
                  kActivePosition, matching, position_condition),
      now);
}

}  // namespace

Result<int64_t> claim_reading_position_queue_items(
    db::Connection& conn, const std::vector<domain::CloudReadingPositionEntry>& positions,
    int64_t now) {
  // A running row counts as active here, so a position that another push is sending does not get a
  // second row.
  auto active = BQ_TRY(
      conn.prepare("SELECT EXISTS(SELECT 1 FROM cloud_sync_queue WHERE entity_uuid = ?1 AND " +
                   std::string(kActivePosition) + ")"));
  auto claim = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET status = 'running', locked_at = ?2, "
      "attempt_count = attempt_count + 1, last_error = NULL, updated_at = ?2 "
      "WHERE entity_type = 'reading_position' AND entity_uuid = ?1 "
      "AND status IN ('queued', 'failed') AND (next_attempt_at IS NULL OR next_attempt_at <= ?2)"));
  // Looking for a row, queueing it and claiming it share one scope, because another push coming in
  // between could queue or take the same row. An error returns before the commit.
  auto scope = BQ_TRY(ClaimScope::begin(conn, "claim_reading_position_queue_items"));
  int64_t claimed = 0;
  for (const auto& position : positions) {
    const std::string key = position.book_uuid + ":" + position.device_uuid;
    // Both statements are reused for each position, and a statement has to be reset before new
    // values can be bound to it.
    BQ_CHECK(active.reset());
    active.bind(1, key);
    BQ_CHECK(active.step());
    if (!BQ_TRY(active.boolean(0))) {
      BQ_CHECK(
          enqueue_reading_position_upsert(conn, position.book_uuid, position.device_uuid, now));
    }
    BQ_CHECK(claim.reset());
    // The status and time tests in the statement decide what is taken. At now = 100 a failed row
    // due at 500 is passed over, and a position for which nothing was queued matches no row; both
    // add 0.
    claim.bind_all(key, now);
    BQ_CHECK(claim.run());
    // Reports on the latest write of the connection, so it has to be read directly after the claim
    // runs.
    claimed += conn.changes();
  }
  BQ_CHECK(scope.commit());
  return claimed;
}

Result<int64_t> reading_position_queue_attempt_count(db::Connection& conn,
                                                     std::string_view entity_key) {
  // The uuid breaks ties between rows updated at the same time, so the answer does not vary while
  // duplicates exist.
  const auto count = BQ_TRY(query_optional<int64_t>(
      conn,
      "SELECT attempt_count FROM cloud_sync_queue WHERE entity_uuid = ?1 AND " +
          std::string(kActivePosition) + " ORDER BY updated_at DESC, uuid DESC LIMIT 1",
      &db::Statement::integer, entity_key));
  return count.value_or(1);
}

Result<int64_t> complete_synced_reading_position_items(db::Connection& conn, int64_t now) {
  return complete_rows(conn, "EXISTS", "p.sync_status = 'synced'", now);
}

Result<int64_t> complete_orphaned_reading_position_items(db::Connection& conn, int64_t now) {
  return complete_rows(conn, "NOT EXISTS", "p.last_read_at IS NOT NULL", now);
}

Result<int64_t> collapse_duplicate_reading_position_items(db::Connection& conn, int64_t now) {
  std::vector<std::string> keys;
  {
    // The keys are read to the end and the statement is closed with this block before any row
    // changes, so the updates below do not alter a table that is still being read.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT entity_uuid FROM cloud_sync_queue WHERE " + std::string(kActivePosition) +
        " GROUP BY entity_uuid HAVING COUNT(*) > 1 ORDER BY entity_uuid"));
    while (BQ_TRY(stmt.step())) keys.push_back(BQ_TRY(stmt.text(0)));
  }
  int64_t changed = 0;
  for (const std::string& key : keys) {
    changed += BQ_TRY(collapse_duplicate_queue_items(
        conn, QueueKey{"reading_position", key, "upsert", "upload"}, now));
  }
  return changed;
}

domain::CloudReadingPositionEntry reading_position_to_sync_record(
    const db::BookReadingPosition& position) {
  // Copies only the base part of the stored row; the fields that the row type adds are left
  // behind.
  return static_cast<const domain::CloudReadingPositionEntry&>(position);
}

}  // namespace bq::sync::local_state
