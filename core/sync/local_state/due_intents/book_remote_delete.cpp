/*
 * Turns a book's departure from the library into rows of the sync queue and clears what local
 * bookkeeping is left of it. The enqueue path reads the uploaded objects, a deletion time and the
 * held annotations into one JSON payload, upserts the queue row, and only then clears the records
 * it read from. The clearing step is shared with the case where the remote copy is already gone,
 * in which it settles the queue rather than adding work. Several statements run in a row and no
 * transaction is opened here, so a caller that needs all or nothing has to hold one.
 */
#include "core/sync/local_state/due_intents/book_remote_delete.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/cloud_object_refs.h"
#include "core/json/text_format.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// Arguments are bound in the order given, so the first one is ?1, and a placeholder may be
// repeated in the SQL without being passed twice.
template <class... Args>
Status run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(args...);
  return stmt.run();
}

// What a book's remote delete removes besides its catalog record.
Result<std::vector<std::string>> uploaded_object_ids(db::Connection& conn,
                                                     std::string_view book_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare("SELECT file_id, cloud_path FROM cloud_book_files WHERE book_uuid = ?1 AND "
                   "status = 'uploaded'"));
  stmt.bind(1, book_uuid);
  std::vector<std::string> values;
  while (BQ_TRY(stmt.step())) {
    // Either column may name the object, and a NULL in one is skipped, so a row adds zero, one or
    // two values before they are reduced to object ids.
    for (int column : {0, 1}) {
      if (auto value = BQ_TRY(stmt.optional_text(column))) values.push_back(std::move(*value));
    }
  }
  return domain::collect_cloud_object_ids(values);
}

// The book's highlights and bookmarks as this device holds them when the
// user deletes the book, by uuid with each one's change time; none when the
// book is gone already (its deletion found later), so that every one goes.
Result<std::optional<nlohmann::ordered_json>> held_annotations(db::Connection& conn,
                                                               std::string_view book_uuid) {
  auto held = BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1)"));
  held.bind(1, book_uuid);
  // A missing book gives no value at all, while a book without notes gives an empty object; the
  // payload keeps the two apart.
  if (!BQ_TRY(held.step()) || BQ_TRY(held.integer(0)) == 0) {
    return std::optional<nlohmann::ordered_json>();
  }
  // The two-argument MAX works per row: updated_at 50 with deleted_at 70 gives 70, and a NULL
  // deleted_at counts as 0 and leaves 50. Sorting by uuid gives the JSON a stable key order, since
  // ordered_json keeps insertion order.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, MAX(updated_at, coalesce(deleted_at, 0)) FROM book_highlights WHERE "
      "book_uuid = ?1 UNION ALL SELECT uuid, MAX(updated_at, coalesce(deleted_at, 0)) FROM "
      "book_bookmarks WHERE book_uuid = ?1 ORDER BY 1"));
  stmt.bind(1, book_uuid);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  while (BQ_TRY(stmt.step())) out[BQ_TRY(stmt.text(0))] = BQ_TRY(stmt.integer(1));
  return std::optional<nlohmann::ordered_json>(std::move(out));
}

}  // namespace

Result<int64_t> book_deletion_time(db::Connection& conn, std::string_view book_uuid,
                                   int64_t now) {
  // Readers keep of one book its record of the latest time.
  const auto known = BQ_TRY(received_version(conn, kAccountBookVersion, book_uuid));
  // With no record the floor is 0 and the clock's time stands; with a record at 500 and a clock at
  // 400 the result lies just past 500.
  return stamp_past(known.value_or(0), now);
}

// The annotations are taken only while the row in books exists, so a caller that wants them in the
// payload has to call this before deleting that row.
Status enqueue_book_remote_delete(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  nlohmann::ordered_json payload;
  payload["book_uuid"] = std::string(book_uuid);
  // Has to be read before the clearing at the end, which deletes the cloud_book_files rows these
  // ids come from.
  payload["cloud_object_ids"] = BQ_TRY(uploaded_object_ids(conn, book_uuid));
  payload["deleted_at"] = BQ_TRY(book_deletion_time(conn, book_uuid, now));
  if (auto held = BQ_TRY(held_annotations(conn, book_uuid))) {
    payload["held_annotations"] = std::move(*held);
  }
  BQ_TRY(upsert_cloud_sync_queue_item(conn,
                                      {"cloud_book", book_uuid, "delete_book", "remote_delete"},
                                      100, json::write_json(payload), now));
  // The row just queued survives this, because the final DELETE there spares 'cloud_book' rows
  // whose direction is 'remote_delete'.
  return clear_book_cloud_records(conn, book_uuid, false, now);
}

// A delete in any status outside these three is left alone, including the 'done' record that
// clear_book_cloud_records writes.
Status drop_unsent_book_remote_delete(db::Connection& conn, std::string_view book_uuid) {
  return run(conn,
             "DELETE FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND entity_uuid = ?1 "
             "AND operation = 'delete_book' AND direction = 'remote_delete' AND status IN "
             "('queued', 'failed', 'blocked')",
             book_uuid);
}

// Queue rows belong to the book when their key is its uuid or starts with the uuid and a colon.
// For 'b1' the first three characters are compared with 'b1:', so 'b1:dev' goes and 'b10:dev'
// stays.
Status clear_book_cloud_records(db::Connection& conn, std::string_view book_uuid,
                                bool remote_tombstone_observed, int64_t now) {
  BQ_CHECK(run(conn, "DELETE FROM book_cover_selections WHERE book_uuid = ?1", book_uuid));
  BQ_CHECK(run(conn, "DELETE FROM cloud_book_cover_receipts WHERE book_uuid = ?1", book_uuid));
  if (remote_tombstone_observed) {
    // Runs before the insert below, so that a waiting delete turned to 'done' here already
    // satisfies its NOT EXISTS and no second record is added. Rows already done keep their
    // updated_at.
    BQ_CHECK(run(conn,
                 "UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, "
                 "last_error = NULL, next_attempt_at = NULL, updated_at = ?2 "
                 "WHERE entity_type = 'cloud_book' AND entity_uuid = ?1 AND operation IN "
                 "('delete_book', 'delete_storage') AND direction = 'remote_delete' AND "
                 "status != 'done'",
                 book_uuid, now));
    nlohmann::ordered_json record;
    record["book_uuid"] = std::string(book_uuid);
    record["remote_tombstone_observed"] = true;
    // Inserts only when no finished delete exists. repair_orphaned_pending_rows in
    // legacy_repairs.cpp looks for such a 'done' row before it queues a delete for a book that is
    // gone.
    BQ_CHECK(run(conn,
                 "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, "
                 "operation, direction, status, priority, payload_json, created_at, updated_at) "
                 "SELECT ?1, 'cloud_book', ?2, ?2, 'delete_book', 'remote_delete', 'done', 100, "
                 "?3, ?4, ?4 WHERE NOT EXISTS(SELECT 1 FROM cloud_sync_queue WHERE "
                 "entity_type = 'cloud_book' AND entity_uuid = ?2 AND operation IN "
                 "('delete_book', 'delete_storage') AND direction = 'remote_delete' AND "
                 "status = 'done')",
                 new_uuid_string(), book_uuid, json::write_json(record), now));
  }
  BQ_CHECK(run(conn, "DELETE FROM cloud_book_files WHERE book_uuid = ?1", book_uuid));
  // The book uuid is bound, never spliced into the pattern: only its own
  // "book:<id>" keys match, whatever characters it holds.
  return run(conn,
             "DELETE FROM cloud_sync_queue WHERE entity_type IN ('cloud_book', "
             "'cloud_book_file', 'reading_position', 'bookmark', 'highlight', "
             "'book_folder_membership', 'translation_block', 'book_tts_progress', 'book_tag') "
             "AND (entity_uuid = ?1 OR substr(entity_uuid, 1, length(?1) + 1) = ?1 || ':') "
             "AND NOT (entity_type = 'cloud_book' AND direction = 'remote_delete')",
             book_uuid);
}

}  // namespace bq::sync::local_state
