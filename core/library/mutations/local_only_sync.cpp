/*
 * Keeps the outgoing cloud queue in step with which books are local-only. An edit that may change
 * this works in three steps: take a snapshot through local_group_rule_exclusions or
 * move_local_book_group_rule, make the edit, then pass the snapshot to detach_book_from_cloud,
 * which compares it with the current state. The enqueue functions check the exclusion first and
 * share one helper that keeps a single active entry per entity. No function here opens a
 * transaction, so the caller must hold one for the steps to succeed or fail together.
 */
#include "core/library/mutations/local_only_sync.h"

#include <fmt/format.h>

#include "core/library/queries/local_change_intent.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/utils/value_helpers.h"

namespace bq::library::mutations {

namespace {

Result<bool> rule_kind_exists(db::Connection& conn, std::string_view kind) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM local_book_group_rules WHERE kind=?1)"));
  stmt.bind(1, kind);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

Result<bool> rule_exists(db::Connection& conn, std::string_view kind, std::string_view value) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM local_book_group_rules WHERE kind=?1 AND value=?2)"));
  stmt.bind_all(kind, value);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// One active upload entry per entity: a second request only refreshes it.
Status enqueue_upload(db::Connection& conn, std::string_view entity_type,
                      std::string_view entity_id, std::string_view book_uuid, int64_t now) {
  // Only queued or running uploads count as active. If the entity's earlier entry has another
  // status, such as failed, nothing matches and a new row is inserted.
  auto refresh = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET updated_at = ?4 WHERE entity_type = ?1 AND entity_uuid = ?2 "
      "AND book_uuid = ?3 AND operation = 'upsert' AND direction = 'upload' "
      "AND status IN ('queued', 'running')"));
  refresh.bind_all(entity_type, entity_id, book_uuid, now);
  BQ_CHECK(refresh.run());
  // changes() reports on the latest write, so it must be read before any other statement modifies
  // rows.
  if (conn.changes() > 0) return {};
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, 'upsert', 'upload', 'queued', ?5, ?5)"));
  insert.bind_all(new_uuid_string(), entity_type, entity_id, book_uuid, now);
  return insert.run();
}

// Removes only uploads that are waiting or have stopped. Running uploads and entries in other
// directions stay in the queue.
Status leave_cloud_queues(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare("DELETE FROM cloud_sync_queue WHERE book_uuid = ?1 AND direction = 'upload' "
                   "AND status IN ('queued', 'failed', 'blocked')"));
  stmt.bind(1, book_uuid);
  return stmt.run();
}

// Must run once the book is no longer excluded, because enqueue_cloud_book_upsert checks again and
// would silently queue nothing.
Status rejoin_cloud(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM local_only_detached_entities WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  BQ_CHECK(stmt.run());
  return enqueue_cloud_book_upsert(conn, book_uuid, now);
}

}  // namespace

Result<ExclusionSnapshot> local_group_rule_exclusions(db::Connection& conn,
                                                      std::string_view rule_kind,
                                                      std::span<const std::string> book_uuids) {
  ExclusionSnapshot snapshot;
  // Without a rule of this kind, changing a book's group of that kind cannot alter its exclusion,
  // so the per-book queries are skipped. The empty snapshot makes detach_book_from_cloud do
  // nothing.
  if (!BQ_TRY(rule_kind_exists(conn, rule_kind))) return snapshot;
  for (const std::string& uuid : book_uuids) {
    snapshot.emplace_back(uuid, BQ_TRY(queries::is_book_excluded(conn, uuid)));
  }
  return snapshot;
}

Status detach_book_from_cloud(db::Connection& conn, const ExclusionSnapshot& snapshot,
                              int64_t now) {
  bool any_changed = false;
  for (const auto& [uuid, was_excluded] : snapshot) {
    const bool excluded = BQ_TRY(queries::is_book_excluded(conn, uuid));
    // Books whose state is the same as before are left alone, for example one that loses a group
    // rule but is still excluded by its own mark.
    if (excluded == was_excluded) continue;
    any_changed = true;
    if (excluded) {
      BQ_CHECK(leave_cloud_queues(conn, uuid));
    } else {
      BQ_CHECK(rejoin_cloud(conn, uuid, now));
    }
  }
  if (!any_changed) return {};
  // One intent covers the whole batch, however many books changed, and none is recorded when no
  // book did.
  queries::LocalChangeIntent intent;
  intent.reason = "local_mutation";
  intent.scopes = {"catalog", "structured"};
  intent.coalesce_key = "book-inclusion";
  intent.requires_scan = true;
  intent.now = now;
  BQ_CHECK(queries::record_local_change_intent(conn, std::move(intent)));
  return {};
}

Result<ExclusionSnapshot> move_local_book_group_rule(db::Connection& conn, std::string_view kind,
                                                     std::string_view old_value,
                                                     std::string_view new_value) {
  std::string_view books_sql;
  // Both queries compare stored forms, so the caller must pass a trimmed author or a normalized
  // tag name; other forms match no book.
  if (kind == "author") {
    books_sql = "SELECT uuid FROM books WHERE trim(author) IN (?1,?2)";
  } else if (kind == "tag") {
    books_sql =
        "SELECT DISTINCT book_uuid FROM book_tags WHERE normalized_name IN (?1,?2) AND deleted_at "
        "IS NULL";
  } else {
    return fail("group name expected");
  }
  ExclusionSnapshot snapshot;
  if (old_value == new_value) return snapshot;
  const bool old_rule = BQ_TRY(rule_exists(conn, kind, old_value));
  // A rule on the new value alone matters too. When "a" is renamed to "b" and only "b" has a rule,
  // no rule moves, but the books of "a" become excluded.
  if (!old_rule && !BQ_TRY(rule_exists(conn, kind, new_value))) return snapshot;

  // The snapshot has to be complete before the rule moves below and before the caller renames
  // anything, or the old state is lost.
  auto books = BQ_TRY(conn.prepare(books_sql));
  books.bind_all(old_value, new_value);
  std::vector<std::string> uuids;
  while (BQ_TRY(books.step())) uuids.push_back(BQ_TRY(books.text(0)));
  for (std::string& uuid : uuids) {
    const bool excluded = BQ_TRY(queries::is_book_excluded(conn, uuid));
    snapshot.emplace_back(std::move(uuid), excluded);
  }

  if (old_rule) {
    auto remove =
        BQ_TRY(conn.prepare("DELETE FROM local_book_group_rules WHERE kind=?1 AND value=?2"));
    remove.bind_all(kind, old_value);
    BQ_CHECK(remove.run());
    // OR IGNORE covers a rename onto a value that already has a rule: the two become one row.
    auto insert =
        BQ_TRY(conn.prepare("INSERT OR IGNORE INTO local_book_group_rules VALUES(?1,?2)"));
    insert.bind_all(kind, new_value);
    BQ_CHECK(insert.run());
  }
  // The caller still has to pass this to detach_book_from_cloud after the rename; the queue has
  // not been touched yet.
  return snapshot;
}

Status enqueue_book_tag_upsert(db::Connection& conn, std::string_view book_uuid,
                               std::string_view tag_uuid, int64_t now) {
  if (BQ_TRY(queries::is_book_excluded(conn, book_uuid))) return {};
  // The entity id joins both uuids, so each tag of a book has its own queue entry, while book_uuid
  // lets leave_cloud_queues remove them all by book.
  return enqueue_upload(conn, "book_tag", fmt::format("{}:{}", book_uuid, tag_uuid), book_uuid,
                        now);
}

Status enqueue_cloud_book_upsert(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  if (BQ_TRY(queries::is_book_excluded(conn, book_uuid))) return {};
  return enqueue_upload(conn, "cloud_book", book_uuid, book_uuid, now);
}

// The device uuid is part of the entity id, so positions from two devices do not share an entry.
Status enqueue_reading_position_upsert(db::Connection& conn, std::string_view book_uuid,
                                       std::string_view device_uuid, int64_t now) {
  if (BQ_TRY(queries::is_book_excluded(conn, book_uuid))) return {};
  return enqueue_upload(conn, "reading_position", fmt::format("{}:{}", book_uuid, device_uuid),
                        book_uuid, now);
}

}  // namespace bq::library::mutations
