/*
 * Ties the cloud sync queue to which books are kept off the cloud, with is_book_excluded as the
 * test behind nearly every decision here. A library edit is bracketed by two calls: a snapshot
 * function records the old answers, and reconcile_book_inclusion asks again afterwards and acts
 * only on the books whose answer changed. Detached books end in the queue purge, rejoined ones in
 * enqueue_cloud_book_upsert and sync intents. The enqueue functions can be called on their own and
 * succeed silently for an excluded book.
 */
#include "core/sync/local_state/local_only.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json/text_format.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/sync_queue.h"

namespace bq::sync::local_state {

namespace {

// A SELECT EXISTS yields one row holding 0 or 1, so checking the step for errors is enough before
// reading the column.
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

// Stored with the queue row. Translation blocks get 3 where other entities get 5, and the
// catalogue record gets 80; the tests pin 3 and 80.
constexpr int64_t kEntityPriority = 5;
constexpr int64_t kTranslationBlockPriority = 3;
constexpr int64_t kCloudBookPriority = 80;

// Shared path of the small entity uploads. The exclusion test comes first and returns success, so
// a caller cannot tell a skipped entity from a queued one. The entity key identifies the row, and
// queueing the same key twice leaves one row.
Status enqueue_upload(db::Connection& conn, std::string_view book_uuid,
                      std::string_view entity_type, std::string_view entity_key, int64_t priority,
                      std::string_view payload_json, int64_t now) {
  if (BQ_TRY(is_book_excluded(conn, book_uuid))) return {};
  BQ_CHECK(upsert_cloud_sync_queue_item(conn, {entity_type, entity_key, "upsert", "upload"},
                                        priority, payload_json, now));
  return {};
}

// A download under way is left to finish; an idle buffer goes.
Status drop_idle_download_buffer(db::Connection& conn, std::string_view book_uuid) {
  // Busy means either a buffer row in one of the three active states or an import job fed from the
  // buffer that has not ended. The second test matters because the job may still need the buffered
  // files.
  auto busy = BQ_TRY(
      conn.prepare("SELECT EXISTS(SELECT 1 FROM cloud_book_buffer WHERE book_uuid = ?1 "
                   "AND status IN ('downloading','ready','restoring')) OR EXISTS(SELECT 1 FROM "
                   "book_import_jobs WHERE book_uuid = ?1 AND source_kind = 'cloud_buffer' "
                   "AND status NOT IN ('done','failed'))"));
  busy.bind(1, book_uuid);
  BQ_CHECK(busy.step());
  if (BQ_TRY(busy.boolean(0))) return {};
  auto buffer = BQ_TRY(conn.prepare("DELETE FROM cloud_book_buffer WHERE book_uuid = ?1"));
  buffer.bind(1, book_uuid);
  BQ_CHECK(buffer.run());
  auto files = BQ_TRY(conn.prepare("DELETE FROM cloud_book_buffer_files WHERE book_uuid = ?1"));
  files.bind(1, book_uuid);
  return files.run();
}

// A snapshot can name a book whose row has since gone, so reconcile_book_inclusion asks before
// queueing it.
Result<bool> book_exists(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1)"));
  stmt.bind(1, book_uuid);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

}  // namespace

// Must run before the edit, because it stores the present answers. A uuid passed twice gets two
// entries, and reconcile_book_inclusion counts each entry that changed.
Result<ExclusionSnapshot> local_group_rule_exclusions(db::Connection& conn,
                                                      std::string_view rule_kind,
                                                      std::span<const std::string> book_uuids) {
  ExclusionSnapshot snapshot;
  // Without a rule of this kind the edit cannot move a book in or out through one. The empty
  // snapshot then makes the later reconciliation return 0.
  if (!BQ_TRY(rule_kind_exists(conn, rule_kind))) return snapshot;
  for (const std::string& uuid : book_uuids) {
    snapshot.emplace_back(uuid, BQ_TRY(is_book_excluded(conn, uuid)));
  }
  return snapshot;
}

// Call it after the edit, on the same connection, so that the fresh answers include the edit. With
// the snapshot entry ("b1", false) and b1 now excluded, the count becomes 1 and b1 takes the
// detach branch.
Result<int64_t> reconcile_book_inclusion(db::Connection& conn, const ExclusionSnapshot& snapshot,
                                         int64_t now) {
  int64_t changed = 0;
  bool any_detached = false;
  std::vector<std::string> rejoined;
  for (const auto& [uuid, was_excluded] : snapshot) {
    const bool excluded = BQ_TRY(is_book_excluded(conn, uuid));
    if (excluded == was_excluded) continue;
    ++changed;
    if (excluded) {
      BQ_CHECK(drop_idle_download_buffer(conn, uuid));
      any_detached = true;
      continue;
    }
    // Runs before the existence test, so the records of a deleted book are cleared as well. Such a
    // book still counts as changed but is neither queued nor announced.
    auto detached =
        BQ_TRY(conn.prepare("DELETE FROM local_only_detached_entities WHERE book_uuid = ?1"));
    detached.bind(1, uuid);
    BQ_CHECK(detached.run());
    if (!BQ_TRY(book_exists(conn, uuid))) continue;
    BQ_CHECK(enqueue_cloud_book_upsert(conn, uuid, now));
    // One intent per book, coalesced under a key such as "reader-open:b1". It carries the bare
    // uuid, while the shared intent below uses the "book:b1" form.
    LocalChangeIntent open;
    open.reason = "reader_open";
    open.entity_keys = {uuid};
    open.coalesce_key = "reader-open:" + uuid;
    open.now = now;
    BQ_CHECK(record_local_change_intent(conn, std::move(open)));
    rejoined.push_back("book:" + uuid);
  }
  // The purge covers all excluded books in one statement, so it runs once after the loop and not
  // for each book.
  if (any_detached) BQ_CHECK(purge_excluded_book_queue_items(conn));
  if (!rejoined.empty()) {
    LocalChangeIntent intent;
    intent.reason = "local_mutation";
    intent.scopes = {"catalog", "account", "structured", "notes", "ask_book"};
    intent.entity_keys = std::move(rejoined);
    intent.coalesce_key = "book-inclusion";
    intent.requires_scan = true;
    intent.now = now;
    BQ_CHECK(record_local_change_intent(conn, std::move(intent)));
  }
  return changed;
}

// Reads the exclusion answers before touching the rule rows, since the returned snapshot must hold
// the state before the move for reconcile_book_inclusion to compare against.
Result<ExclusionSnapshot> move_local_book_group_rule(db::Connection& conn, std::string_view kind,
                                                     std::string_view old_value,
                                                     std::string_view new_value) {
  std::string_view books_sql;
  if (kind == "author") {
    // Spaces around a stored author are ignored, but the two names are bound as given, so they
    // must arrive trimmed.
    books_sql = "SELECT uuid FROM books WHERE trim(author) IN (?1,?2)";
  } else if (kind == "tag") {
    // DISTINCT matters for a book carrying both tags: without it the book would enter the snapshot
    // twice.
    books_sql =
        "SELECT DISTINCT book_uuid FROM book_tags WHERE normalized_name IN (?1,?2) AND deleted_at "
        "IS NULL";
  } else {
    return fail("group name expected");
  }
  ExclusionSnapshot snapshot;
  if (old_value == new_value) return snapshot;
  const bool old_rule = BQ_TRY(rule_exists(conn, kind, old_value));
  // A rule on the new value alone still needs the snapshot, because renaming "A" to "B" puts the
  // books of "A" under the rule on "B". No rule row moves in that case.
  if (!old_rule && !BQ_TRY(rule_exists(conn, kind, new_value))) return snapshot;

  auto books = BQ_TRY(conn.prepare(books_sql));
  books.bind_all(old_value, new_value);
  // All uuids are collected first, so the select has finished before the exclusion queries and the
  // rule changes run.
  std::vector<std::string> uuids;
  while (BQ_TRY(books.step())) uuids.push_back(BQ_TRY(books.text(0)));
  for (std::string& uuid : uuids) {
    const bool excluded = BQ_TRY(is_book_excluded(conn, uuid));
    snapshot.emplace_back(std::move(uuid), excluded);
  }

  if (old_rule) {
    auto remove =
        BQ_TRY(conn.prepare("DELETE FROM local_book_group_rules WHERE kind=?1 AND value=?2"));
    remove.bind_all(kind, old_value);
    BQ_CHECK(remove.run());
    // OR IGNORE lets the move succeed when a unique key already holds the new pair; the two rules
    // then merge into one.
    auto insert =
        BQ_TRY(conn.prepare("INSERT OR IGNORE INTO local_book_group_rules VALUES(?1,?2)"));
    insert.bind_all(kind, new_value);
    BQ_CHECK(insert.run());
  }
  return snapshot;
}

// Rows with status "done" stay. A row matches by its book_uuid column, by a key that is the bare
// book uuid, or, for tags, by the part before the colon: in "b1:t1" instr gives 3, so substr takes
// the first 2 characters, "b1". Other composite keys are matched through book_uuid alone.
Status purge_excluded_book_queue_items(db::Connection& conn) {
  return conn.exec(
      "DELETE FROM cloud_sync_queue WHERE status IN ('queued','running','blocked','failed') AND ("
      "book_uuid IN (SELECT book_uuid FROM excluded_book_ids) "
      "OR (entity_type IN ('book_folder_membership','book_tts_progress','cloud_book') "
      "AND entity_uuid IN (SELECT book_uuid FROM excluded_book_ids)) "
      "OR (entity_type = 'book_tag' AND instr(entity_uuid, ':') > 0 "
      "AND substr(entity_uuid, 1, instr(entity_uuid, ':') - 1) IN "
      "(SELECT book_uuid FROM excluded_book_ids)))");
}

// The book uuid must come first in the key, because the purge cuts it off at the first colon.
Status enqueue_book_tag_upsert(db::Connection& conn, std::string_view book_uuid,
                               std::string_view tag_uuid, int64_t now) {
  return enqueue_upload(conn, book_uuid, "book_tag", fmt::format("{}:{}", book_uuid, tag_uuid),
                        kEntityPriority, "{}", now);
}

Status enqueue_highlight_upsert(db::Connection& conn, std::string_view book_uuid,
                                std::string_view highlight_uuid, int64_t now) {
  return enqueue_upload(conn, book_uuid, "highlight",
                        fmt::format("{}:{}", book_uuid, highlight_uuid), kEntityPriority, "{}",
                        now);
}

Status enqueue_translation_block_upsert(db::Connection& conn, std::string_view book_uuid,
                                        std::string_view block_uuid, int64_t now) {
  return enqueue_upload(conn, book_uuid, "translation_block",
                        fmt::format("{}:{}", book_uuid, block_uuid), kTranslationBlockPriority,
                        "{}", now);
}

Status enqueue_reading_position_upsert(db::Connection& conn, std::string_view book_uuid,
                                       std::string_view device_uuid, int64_t now) {
  return enqueue_upload(conn, book_uuid, "reading_position",
                        fmt::format("{}:{}", book_uuid, device_uuid), kEntityPriority, "{}", now);
}

// Progress is queued once per book, so the key is the bare book uuid, which the purge compares
// whole.
Status enqueue_book_tts_progress_upsert(db::Connection& conn, std::string_view book_uuid,
                                        int64_t now) {
  return enqueue_upload(conn, book_uuid, "book_tts_progress", book_uuid, kEntityPriority, "{}",
                        now);
}

// Tests the exclusion itself instead of going through enqueue_upload, because an excluded book
// must also skip the release of its blocked files.
Status enqueue_cloud_book_upsert(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  if (BQ_TRY(is_book_excluded(conn, book_uuid))) return {};
  nlohmann::ordered_json payload;
  payload["book_uuid"] = std::string(book_uuid);
  BQ_CHECK(upsert_cloud_sync_queue_item(conn, {"cloud_book", book_uuid, "upsert", "upload"},
                                        kCloudBookPriority, json::write_json(payload), now));
  // A file held back because its catalogue record was too large gets
  // another try now that the record is queued again.
  auto unblock = BQ_TRY(conn.prepare(
      "UPDATE cloud_book_files SET status = CASE WHEN remote_outcome = 'content_stored' "
      "THEN 'catalog_pending' ELSE 'pending' END, last_error = NULL, next_attempt_at = NULL, "
      "locked_at = NULL, run_id = NULL, updated_at = ?2 WHERE book_uuid = ?1 "
      "AND status = 'blocked' AND instr(last_error, 'cloud_sync_dependency_payload_too_large') > "
      "0"));
  // The error text is searched for the marker anywhere, so a prefix does not matter, while a file
  // blocked with "quota" stays blocked. A file whose content is already stored resumes at
  // "catalog_pending"; others start again at "pending".
  unblock.bind_all(book_uuid, now);
  return unblock.run();
}

}  // namespace bq::sync::local_state
