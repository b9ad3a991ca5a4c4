/*
 * Settles one upload by turning the outcome into two SET clauses, one for the record and one for
 * its queue rows. The record update is the gate: when it changes no row, the function returns
 * success without touching the sent version or the queue. Otherwise a success records the sent
 * version, a failure works out its retry time, and the running queue rows are updated last.
 */
#include "core/sync/local_state/structured_upload.h"

#include <fmt/format.h>

#include <string>

#include "core/sync/local_state/push_set.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

Status finish_structured_upload(db::Connection& conn, std::string_view entity_type,
                                std::string_view entity_uuid, PushOutcome outcome,
                                std::optional<std::string_view> error, int64_t now) {
  // Both lookups come before the first write, so an unsupported type returns its error with
  // nothing changed.
  const StructuredEntityTable target = BQ_TRY(structured_entity_table(entity_type));
  // ?1 is the entity uuid in every statement below.
  const std::string match = BQ_TRY(structured_queue_match_clause(entity_type, "?1"));
  const std::string text(error.value_or(kDefaultStructuredUploadError));

  // ?2 is the time for a success and the error text for a blocked or failed record. The deferred
  // clause has no ?2, so the binding below skips it.
  std::string record_set;
  switch (outcome) {
    case PushOutcome::kSynced:
      record_set = "sync_status = 'synced', last_synced_at = ?2, last_sync_error = NULL";
      break;
    case PushOutcome::kDeferred:
      record_set = "sync_status = 'pending', last_sync_error = NULL";
      break;
    case PushOutcome::kTooLarge:
      record_set = "sync_status = 'blocked', last_sync_error = ?2";
      break;
    case PushOutcome::kFailed:
      record_set = "sync_status = 'failed', last_sync_error = ?2";
      break;
  }
  {
    auto stmt = BQ_TRY(
        conn.prepare(fmt::format("UPDATE {} SET {} WHERE {} = ?1 AND sync_status = 'running'",
                                 target.table, record_set, target.key_column)));
    stmt.bind(1, entity_uuid);
    if (outcome == PushOutcome::kSynced) {
      stmt.bind(2, now);
    } else if (outcome != PushOutcome::kDeferred) {
      stmt.bind(2, text);
    }
    BQ_CHECK(stmt.run());
    if (conn.changes() == 0) return {};
  }
  if (outcome == PushOutcome::kSynced) {
    BQ_CHECK(record_sent_version(conn, entity_type, target.table, target.key_column, entity_uuid));
  }

  std::optional<int64_t> retry_at;
  if (outcome == PushOutcome::kFailed) {
    // The count is read before the queue update and taken from the newest matching row. With `now`
    // 1000 and 3 attempts the retry is due at 1030; with no row the count is taken as 1, giving
    // 1005.
    auto latest = BQ_TRY(conn.prepare(fmt::format(
        "SELECT attempt_count FROM cloud_sync_queue WHERE entity_type = ?2 AND operation = "
        "'upsert' AND direction = 'upload' AND status IN ('queued', 'running', 'failed') AND {} "
        "ORDER BY updated_at DESC, uuid DESC LIMIT 1",
        match)));
    latest.bind_all(entity_uuid, entity_type);
    const int64_t attempts = BQ_TRY(latest.step()) ? BQ_TRY(latest.integer(0)) : 1;
    retry_at = saturating_add(now, queue_retry_delay_seconds(attempts));
  }

  std::string queue_set;
  switch (outcome) {
    case PushOutcome::kSynced:
      queue_set = "status = 'done', locked_at = NULL, last_error = NULL, next_attempt_at = NULL";
      break;
    case PushOutcome::kDeferred:
      // A deferred commit does not use up an attempt: 1 goes back to 0, and MAX keeps 0 from
      // becoming -1.
      queue_set =
          "status = 'queued', locked_at = NULL, last_error = NULL, next_attempt_at = NULL, "
          "attempt_count = MAX(attempt_count - 1, 0)";
      break;
    case PushOutcome::kTooLarge:
      queue_set = "status = 'blocked', locked_at = NULL, last_error = ?4, next_attempt_at = NULL";
      break;
    case PushOutcome::kFailed:
      queue_set = "status = 'failed', locked_at = NULL, last_error = ?4, next_attempt_at = ?5";
      break;
  }
  auto queue = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE cloud_sync_queue SET {}, updated_at = ?3 WHERE entity_type = ?2 AND status = "
      "'running' AND {}",
      queue_set, match)));
  // ?4 and ?5 are bound only for the outcomes whose clause names them. `retry_at` is set for a
  // failure alone, the one clause with ?5.
  queue.bind_all(entity_uuid, entity_type, now);
  if (outcome == PushOutcome::kTooLarge || outcome == PushOutcome::kFailed) queue.bind(4, text);
  if (retry_at) queue.bind(5, *retry_at);
  return queue.run();
}

}  // namespace bq::sync::local_state
