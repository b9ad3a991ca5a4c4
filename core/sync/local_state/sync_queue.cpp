/*
 * Moves rows of `cloud_sync_queue` between queued, running, failed, blocked and done. Enqueueing
 * reuses the newest active row of a key or inserts one, then retires other active rows of that
 * key, so a key ends with a single active row. Claiming marks due remote deletes as running and
 * counts the attempt; failures and the storage phase then act only on a running row, so a late
 * report about a requeued row changes nothing. Claims left behind by an interrupted run are
 * released once no run lease is live.
 */
#include "core/sync/local_state/sync_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/json/text_format.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// Every query whose rows go to `queue_item_from_row` selects this list, so a change here must be
// matched by that reader.
constexpr std::string_view kQueueColumns =
    "uuid, entity_type, entity_uuid, book_uuid, operation, direction, status, priority, "
    "attempt_count, next_attempt_at, locked_at, last_error, payload_json, created_at, updated_at";

// Blocked rows count as active, so enqueueing the key again revives one instead of adding a row
// beside it. The uuid settles ties in `updated_at`, so repeated calls pick the same row.
constexpr std::string_view kNewestActive =
    "SELECT uuid FROM cloud_sync_queue WHERE entity_type = ?1 AND entity_uuid = ?2 "
    "AND operation = ?3 AND direction = ?4 AND status IN ('queued', 'running', 'failed', "
    "'blocked') ORDER BY updated_at DESC, uuid DESC LIMIT 1";

Result<std::optional<std::string>> newest_active(db::Connection& conn, const QueueKey& key) {
  auto stmt = BQ_TRY(conn.prepare_cached(kNewestActive));
  stmt.bind_all(key.entity_type, key.entity_uuid, key.operation, key.direction);
  if (!BQ_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(BQ_TRY(stmt.text(0)));
}

Result<std::vector<CloudSyncQueueItem>> read_items(db::Statement& stmt) {
  std::vector<CloudSyncQueueItem> items;
  while (BQ_TRY(stmt.step())) items.push_back(BQ_TRY(db::queue_item_from_row(stmt)));
  return items;
}

}  // namespace

// For the listed types the part before the first colon is the book: "book-1:n1" gives "book-1",
// and an id without a colon gives none. A reading position follows the same rule without trimming,
// and a `cloud_book` id is itself the book.
std::optional<std::string> queue_row_book_uuid(std::string_view entity_type,
                                               std::string_view entity_uuid) {
  const size_t colon = entity_uuid.find(':');
  for (std::string_view type :
       {"note", "note_block", "bookmark", "highlight", "translation_block", "cloud_book_file"}) {
    if (entity_type != type) continue;
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(trim_unicode_whitespace(entity_uuid.substr(0, colon)));
  }
  if (entity_type == "reading_position") {
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(entity_uuid.substr(0, colon));
  }
  if (entity_type == "cloud_book") return std::string(entity_uuid);
  return std::nullopt;
}

Result<CloudSyncQueueItem> upsert_cloud_sync_queue_item(db::Connection& conn, const QueueKey& key,
                                                        int64_t priority,
                                                        std::string_view payload_json,
                                                        int64_t now) {
  // A blank payload becomes an empty object; any other text is stored as given, outer spaces
  // included.
  const std::string_view payload =
      trim_unicode_whitespace(payload_json).empty() ? std::string_view("{}") : payload_json;
  const auto existing = BQ_TRY(newest_active(conn, key));
  if (existing) {
    // A running row is taken back as well: its lock is cleared and it must be claimed again, now
    // with the new payload. Priority can only rise, so 5 enqueued again with 2 stays 5, while the
    // attempt count starts over at 0.
    auto requeue = BQ_TRY(conn.prepare_cached(
        "UPDATE cloud_sync_queue SET status = 'queued', priority = MAX(priority, ?1), "
        "payload_json = ?2, last_error = NULL, next_attempt_at = NULL, attempt_count = 0, "
        "locked_at = NULL, updated_at = ?3 WHERE uuid = ?4"));
    requeue.bind_all(priority, payload, now, *existing);
    BQ_CHECK(requeue.run());
  } else {
    // Of the key's rows already sent, the newest stays: a record changed
    // and sent again and again (the place read to, a note) left a row for
    // every time it was sent, and the queue grew for as long as it was used.
    auto prune = BQ_TRY(conn.prepare_cached(
        "DELETE FROM cloud_sync_queue WHERE entity_type = ?1 AND entity_uuid = ?2 AND "
        "operation = ?3 AND direction = ?4 AND status = 'done' AND uuid NOT IN (SELECT uuid FROM "
        "cloud_sync_queue WHERE entity_type = ?1 AND entity_uuid = ?2 AND operation = ?3 AND "
        "direction = ?4 AND status = 'done' ORDER BY updated_at DESC, uuid DESC LIMIT 1)"));
    // With sent rows updated at 10, 20 and 30, only the one from 30 is left beside the row
    // inserted next.
    prune.bind_all(key.entity_type, key.entity_uuid, key.operation, key.direction);
    BQ_CHECK(prune.run());
    auto insert = BQ_TRY(conn.prepare_cached(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
        "direction, status, priority, payload_json, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'queued', ?7, ?8, ?9, ?9)"));
    insert.bind_all(new_uuid_string(), key.entity_type, key.entity_uuid,
                    queue_row_book_uuid(key.entity_type, key.entity_uuid), key.operation,
                    key.direction, priority, payload, now);
    BQ_CHECK(insert.run());
  }
  BQ_CHECK(collapse_duplicate_queue_items(conn, key, now));
  // The collapse stamps the rows it retires with the same time, so the
  // active row is read back first.
  auto back = BQ_TRY(conn.prepare_cached(fmt::format(
      "SELECT {} FROM cloud_sync_queue WHERE entity_type = ?1 AND entity_uuid = ?2 "
      "AND operation = ?3 AND direction = ?4 ORDER BY status IN ('queued', 'running', 'failed', "
      "'blocked') DESC, updated_at DESC, uuid DESC LIMIT 1",
      kQueueColumns)));
  // The status test yields 1 for an active row and 0 for a finished one, so descending order puts
  // the active row first whatever its uuid.
  back.bind_all(key.entity_type, key.entity_uuid, key.operation, key.direction);
  if (!BQ_TRY(back.step())) return fail("cloud sync queue item not found after enqueue");
  return db::queue_item_from_row(back);
}

// Keeps the newest active row and marks the others done, running ones included, instead of
// deleting them. Three active rows give 2; a key with one or none gives 0. Priority and payload of
// the retired rows are not carried over.
Result<int64_t> collapse_duplicate_queue_items(db::Connection& conn, const QueueKey& key,
                                               int64_t now) {
  const auto newest = BQ_TRY(newest_active(conn, key));
  if (!newest) return int64_t{0};
  auto stmt = BQ_TRY(conn.prepare_cached(
      "UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, last_error = NULL, "
      "next_attempt_at = NULL, updated_at = ?5 WHERE entity_type = ?1 AND entity_uuid = ?2 "
      "AND operation = ?3 AND direction = ?4 AND status IN ('queued', 'running', 'failed', "
      "'blocked') AND uuid != ?6"));
  stmt.bind_all(key.entity_type, key.entity_uuid, key.operation, key.direction, now, *newest);
  BQ_CHECK(stmt.run());
  // The count belongs to the last statement run on the connection, so it is read before another
  // one can replace it.
  return int64_t{conn.changes()};
}

Result<std::optional<CloudSyncQueueItem>> get_cloud_sync_queue_item(db::Connection& conn,
                                                                    std::string_view uuid) {
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("SELECT {} FROM cloud_sync_queue WHERE uuid = ?1", kQueueColumns)));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<CloudSyncQueueItem>();
  return std::optional<CloudSyncQueueItem>(BQ_TRY(db::queue_item_from_row(stmt)));
}

// The same steps are written out in SQL in `record_cloud_sync_queue_failure`, so both must change
// together. Claiming adds the attempt before the work starts, which is why a first failure arrives
// with a count of 1 and waits 5 seconds.
int64_t queue_retry_delay_seconds(int64_t attempt_count) {
  if (attempt_count <= 1) return 5;
  if (attempt_count == 2) return 15;
  if (attempt_count == 3) return 30;
  if (attempt_count == 4) return 60;
  if (attempt_count == 5) return 300;
  return 900;
}

// Walks from the outer error down its causes and stops at the first known code, so a general error
// wrapped around a payload that is too large still gives `kTooLarge`. Only codes are compared,
// never messages, and a chain without a known code counts as a failure to retry.
PushOutcome push_outcome_of(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == error_code::kCloudCommitConflictDeferred) return PushOutcome::kDeferred;
    if (e->code == error_code::kCloudSyncEntityPayloadTooLarge ||
        e->code == error_code::kCloudSyncDependencyPayloadTooLarge) {
      return PushOutcome::kTooLarge;
    }
  }
  return PushOutcome::kFailed;
}

// Every outcome except `kTooLarge` takes the second update, so a deferred one gets a retry delay
// here and keeps its attempt. Both updates require a running row and succeed without effect when
// it has moved on.
Status record_cloud_sync_queue_failure(db::Connection& conn, std::string_view uuid,
                                       PushOutcome outcome, std::string_view message, int64_t now) {
  if (outcome == PushOutcome::kTooLarge) {
    // A blocked row has no next attempt and is not among the statuses that claiming selects, so it
    // rests until its key is enqueued again.
    auto block = BQ_TRY(conn.prepare(
        "UPDATE cloud_sync_queue SET status = 'blocked', locked_at = NULL, last_error = ?2, "
        "next_attempt_at = NULL, updated_at = ?3 WHERE uuid = ?1 AND status = 'running'"));
    block.bind_all(uuid, message, now);
    return block.run();
  }
  // The delay follows the attempt count the row holds at the moment of the
  // update, so reading and writing it is one statement.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET status = 'failed', locked_at = NULL, last_error = ?2, "
      "next_attempt_at = ?3 + CASE WHEN attempt_count <= 1 THEN 5 WHEN attempt_count = 2 THEN 15 "
      "WHEN attempt_count = 3 THEN 30 WHEN attempt_count = 4 THEN 60 "
      "WHEN attempt_count = 5 THEN 300 ELSE 900 END, updated_at = ?3 "
      "WHERE uuid = ?1 AND status = 'running'"));
  // With `now` 1000 and an attempt count of 4, the next attempt is due at 1060.
  stmt.bind_all(uuid, message, now);
  return stmt.run();
}

// Finishes the book's catalog upload whatever active state its rows are in, so queued and blocked
// rows are closed too, not just the running one. The result is the number of rows closed, 0 when
// none was active.
Result<int64_t> complete_book_catalog_upsert(db::Connection& conn, std::string_view book_uuid,
                                             int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, last_error = NULL, "
      "next_attempt_at = NULL, updated_at = ?2 WHERE entity_type = 'cloud_book' "
      "AND entity_uuid = ?1 AND operation = 'upsert' AND direction = 'upload' "
      "AND status IN ('queued', 'running', 'failed', 'blocked')"));
  stmt.bind_all(book_uuid, now);
  BQ_CHECK(stmt.run());
  return int64_t{conn.changes()};
}

Result<std::vector<CloudSyncQueueItem>> claim_remote_delete_queue_items(db::Connection& conn,
                                                                        int64_t limit,
                                                                        int64_t now) {
  // A limit of 0 or below still claims one row, and 200 is cut to 50.
  const int64_t clamped = std::clamp<int64_t>(limit, 1, 50);
  // A row is due when it has no next attempt time or that time has come. Rows of excluded books
  // are passed over and keep their status. ?1 and ?2 keep their meaning when this text is placed
  // inside the update, so both statements bind the same two values.
  constexpr std::string_view kDue =
      "SELECT uuid FROM cloud_sync_queue WHERE direction = 'remote_delete' "
      "AND status IN ('queued', 'failed') AND (next_attempt_at IS NULL OR next_attempt_at <= ?2) "
      "AND entity_uuid NOT IN (SELECT book_uuid FROM excluded_book_ids) "
      "ORDER BY priority DESC, updated_at ASC, uuid ASC LIMIT ?1";
  // The claim order, read before the claim changes `updated_at`.
  std::map<std::string, size_t> rank;
  {
    // The size of the map before each insertion is the row's position: the first due row gets 0,
    // the second 1.
    auto due = BQ_TRY(conn.prepare(kDue));
    due.bind_all(clamped, now);
    while (BQ_TRY(due.step())) rank.emplace(BQ_TRY(due.text(0)), rank.size());
  }
  // One statement selects and claims again, so a second run on another
  // connection can never claim the same rows.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE cloud_sync_queue SET status = 'running', locked_at = ?2, "
      "attempt_count = attempt_count + 1, updated_at = ?2 WHERE uuid IN ({}) RETURNING {}",
      kDue, kQueueColumns)));
  stmt.bind_all(clamped, now);
  // RETURNING promises no order, so the claimed rows are sorted afterwards by the positions read
  // above.
  std::vector<CloudSyncQueueItem> items = BQ_TRY(read_items(stmt));
  // A row that became due between the two statements has no position and goes last; several such
  // rows are ordered by priority, then by uuid.
  auto position = [&](const CloudSyncQueueItem& item) {
    auto it = rank.find(item.uuid);
    return it == rank.end() ? rank.size() : it->second;
  };
  std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
    if (position(a) != position(b)) return position(a) < position(b);
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.uuid < b.uuid;
  });
  return items;
}

// One live lease of any run holds back the release of all running rows. A heartbeat at 900 with
// `stale_after` 120 is live at 1000, but no longer at 1020. Released rows are due at once, and the
// interrupted attempt stays counted.
Result<int64_t> release_leaseless_queue_claims(db::Connection& conn, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, next_attempt_at = NULL, "
      "last_error = 'Recovered interrupted cloud sync task.', updated_at = ?1 WHERE status = "
      "'running' AND NOT EXISTS(SELECT 1 FROM cloud_sync_run_leases WHERE heartbeat_at + "
      "stale_after > ?1)"));
  stmt.bind(1, now);
  BQ_CHECK(stmt.run());
  return int64_t{conn.changes()};
}

// Once `mark_remote_delete_storage_phase` changes a row's operation, its book drops out of this
// list, although the row is still active.
Result<std::vector<std::string>> list_pending_remote_delete_books(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT DISTINCT entity_uuid FROM cloud_sync_queue WHERE entity_type = 'cloud_book' "
      "AND operation = 'delete_book' AND direction = 'remote_delete' "
      "AND status IN ('queued', 'running', 'failed', 'blocked') ORDER BY entity_uuid"));
  std::vector<std::string> books;
  while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(stmt.text(0)));
  return books;
}

// The same row goes on to the second phase of a delete, still running and with its attempt count
// kept. The new operation and the object ids are written in one statement, so a later claim of the
// row finds both and can tell that the catalog part is done.
Status mark_remote_delete_storage_phase(db::Connection& conn, std::string_view uuid,
                                        const std::vector<std::string>& object_ids, int64_t now) {
  nlohmann::ordered_json payload;
  // An empty list is stored as an empty array, so the field is present even when there are no
  // objects.
  payload["cloud_object_ids"] = object_ids;
  payload["catalog_committed"] = true;
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET operation = 'delete_storage', payload_json = ?2, "
      "updated_at = ?3 WHERE uuid = ?1 AND direction = 'remote_delete' AND status = 'running'"));
  stmt.bind_all(uuid, json::write_json(payload), now);
  return stmt.run();
}

}  // namespace bq::sync::local_state
